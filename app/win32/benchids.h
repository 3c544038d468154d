#pragma once
// The native bench window's class and control identifiers: the window uses
// them, and so does its test driver.

#define MOLVAR_BENCH_CLASS L"TfrmBench"

enum TBenchId {
    idBenchSwitch = 500,   // posted to either window (or Ctrl+B): the views change places
    idBenchProject,        // the project list
    idBenchProg,           // "Записать"
    idBenchBreak,          // "Прервать"
    idBenchSingle,         // "Один блок"
    idBenchTally,
    idBenchPort1 = 520,    // "COM 1" .. "COM 20": idBenchPort1 + n - 1
    // Tile i's controls: idBenchTile + i * BenchTileStride + one of the parts.
    idBenchTile = 600,
};
enum TBenchTilePart { btPort, btDevice, btBar, btVerdict, btStep, BenchTileParts, BenchTileStride = 8 };
