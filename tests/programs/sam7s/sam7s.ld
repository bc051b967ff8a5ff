/* The AT91SAM7S256-class chip: code and constants in the flash at 0x00100000 (also seen
 * at 0 after reset), data and stacks in the SRAM at 0x00200000. */
ENTRY(_vectors)
MEMORY {
    FLASH (rx) : ORIGIN = 0x00100000, LENGTH = 256K
    SRAM (rwx) : ORIGIN = 0x00200000, LENGTH = 64K
}
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx) } > FLASH
    .data : ALIGN(4) {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > SRAM AT > FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > SRAM
    __stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
    __irq_stack_top = __stack_top - 0x400;
    /DISCARD/ : { *(.ARM.exidx*) }
}
