/* The stub is position independent (no data, no absolute addresses): linked at 0 and
 * placed by the host at the start of the board's work area. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  .data : { *(.data .data.*) *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
