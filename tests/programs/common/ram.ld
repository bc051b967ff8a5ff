/* Test programs run from RAM: results block at 0x40000000, code and data after it, the
 * stack at the top of the 64 KiB. */
ENTRY(_start)
MEMORY { RAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K }
SECTIONS {
    .results : { KEEP(*(.results)) } > RAM
    .text : { *(.text._start) *(.text*) *(.rodata*) *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx) } > RAM
    .data : ALIGN(4) { __data_start = .; *(.data*) . = ALIGN(4); __data_end = .; } > RAM
    __data_load = __data_start;
    .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    /DISCARD/ : { *(.vectors) *(.ARM.exidx*) }
}
