#pragma once
// The loader engine on its own, without any window. tst_engine.cpp: the link
// (frames, reply reading and classification, the traffic, control lines);
// tst_engine_runs.cpp: the sequence layer (whole runs against the simulated
// loader, the failure of each step and the typed outcome, abort, speed);
// tst_engine_faults.cpp: one or two faults on every frame of a run, cured by
// the retries, and the blank check.
#include <QObject>

#include "bslengine.h"

Q_DECLARE_METATYPE(TBslResult)
Q_DECLARE_METATYPE(TBslStep)
Q_DECLARE_METATYPE(TBslFailure)
Q_DECLARE_METATYPE(TBslChipState)

class TstEngine : public QObject
{
    Q_OBJECT

private slots:
    // link
    void frames_data();
    void frames();
    void classification_data();
    void classification();
    void replyReading_data();
    void replyReading();
    void lengthGuard_data();
    void lengthGuard();
    void trafficLog();
    void silentLoader();
    void controlLines_data();
    void controlLines();
    void entryOfEachFamily_data();
    void entryOfEachFamily();
    void segmentsOf_data();
    void segmentsOf();
    void entryWords_data();
    void entryWords();
    void boardEntry_data();
    void boardEntry();
    // sequence
    void abortInEntryPause();
    void sequence_data();
    void sequence();
    void oddBlocks_data();
    void oddBlocks();
    void blockFrames_data();
    void blockFrames();
    void sharedWords_data();
    void sharedWords();
    void failureAtEachStep_data();
    void failureAtEachStep();
    void verifyMismatchOutcome();
    void readBackAnsweredByAck();
    void abortBetweenFrames();
    void emptyPatchBlock();
    void twoEnginesSideBySide();
    void changeSpeed_data();
    void changeSpeed();
    // line faults and the blank check (tst_engine_faults.cpp)
    void lineFaults_data();
    void lineFaults();
    void ackWithoutDoing_data();
    void ackWithoutDoing();
    void unpatchedWriteStray_data();
    void unpatchedWriteStray();
    void retryLog();
    void blankCheck_data();
    void blankCheck();
    // the ROM loader's chip rows and the guide's rules (tst_engine_rom.cpp)
    void romRows_data();
    void romRows();
    void segmentEraseFrames_data();
    void segmentEraseFrames();
    void infoSegments_data();
    void infoSegments();
    void erasedAgain_data();
    void erasedAgain();
    void eraseScopeLines_data();
    void eraseScopeLines();
    void passwordJudged_data();
    void passwordJudged();
    void securityWord_data();
    void securityWord();
    void securityWordDisables();
    void memoryOffset_data();
    void memoryOffset();
};
