/* An LPC2148-class chip's user flash at 0 (500 KiB) and its RAM at 0x40000000 (32 KiB), the
   top 32 bytes of which the IAP code uses (UM10139, "Flash memory system and programming"). */
MEMORY {
  flash (rx) : ORIGIN = 0x00000000, LENGTH = 500K
  ram (rwx) : ORIGIN = 0x40000000, LENGTH = 32K - 32
}
ENTRY(_start)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) *(.glue_7*) } > flash
  .data : { _data_start = .; *(.data*) . = ALIGN(4); _data_end = .; } > ram AT > flash
  _data_load = LOADADDR(.data);
  .bss (NOLOAD) : { _bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); _bss_end = .; } > ram
  _stack_top = ORIGIN(ram) + LENGTH(ram);
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
