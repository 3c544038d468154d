/* An MSP430F1xx-like memory map: 4 KB of flash below the vectors, 256 B of RAM. */
MEMORY {
  RAM (rwx)   : ORIGIN = 0x0200, LENGTH = 0x0100
  FLASH (rx)  : ORIGIN = 0xF000, LENGTH = 0x0FE0
  VECTORS (r) : ORIGIN = 0xFFE0, LENGTH = 0x0020
}
ENTRY(_start)
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > FLASH
  .data : { __data_start = .; *(.data*) . = ALIGN(2); __data_end = .; } > RAM AT> FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(2); __bss_end = .; } > RAM
  .vectors : { KEEP(*(.vectors)) } > VECTORS
}
