/* Programs that talk to the host through semihosting, linked with newlib: the exception
 * vectors in the internal flash at 0 (so that the SWI vector leads to the program's own
 * handler), everything else in the 64 KiB of RAM. Stack and heap come from the host
 * (SYS_HEAPINFO). */
ENTRY(_start)
MEMORY {
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K
}
SECTIONS {
    .vectors : { KEEP(*(.vectors)) } > FLASH
    .text : {
        *(.text*)
        KEEP(*(.init))
        KEEP(*(.fini))
        *(.rodata*)
        *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
        . = ALIGN(4);
    } > RAM
    .ARM.exidx : { *(.ARM.exidx*) } > RAM
    .eh_frame : { KEEP(*(.eh_frame)) } > RAM
    .preinit_array : {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } > RAM
    .init_array : {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
    } > RAM
    .fini_array : {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } > RAM
    .data : ALIGN(4) { *(.data*) . = ALIGN(4); } > RAM
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start__ = .;
        *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM
    end = .;
    _end = .;
    __end__ = .;
    __stack = ORIGIN(RAM) + LENGTH(RAM);
}
