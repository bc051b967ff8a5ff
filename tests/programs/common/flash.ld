/* Test programs run from the internal flash: exception vectors at 0, code and constants in
 * flash; the results block at 0x40000000 and the other data after it in RAM, loaded from
 * flash by the startup code; the stack at the top of RAM. */
ENTRY(_vectors)
MEMORY {
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K
}
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx) } > FLASH
    .data : ALIGN(4) {
        __data_start = .;
        KEEP(*(.results))
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
    /DISCARD/ : { *(.ARM.exidx*) }
}
