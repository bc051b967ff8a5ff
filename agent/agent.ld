/* The flash agent runs from the board's RAM (64 KiB at 0x40000000). The image
 * (code, constants, data, zeroed data) takes the first 4 KiB; the stack takes the
 * top 1 KiB, which the image never covers, so a HEX of the agent writes nothing
 * there. The RAM between is left to the user. protocol.h says the same
 * addresses to quillox (AGENT_IMAGE_ADDRESS, AGENT_STACK_ADDRESS): keep them in step. */
ENTRY(_start)

MEMORY
{
  IMAGE (rwx) : ORIGIN = 0x40000000, LENGTH = 4K
  STACK (rw)  : ORIGIN = 0x4000FC00, LENGTH = 1K
}

SECTIONS
{
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);  /* SAVE sends a binary as whole words */
  } > IMAGE
  .data : { *(.data .data.*) } > IMAGE
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IMAGE
  .stack (NOLOAD) : {
    . = . + LENGTH(STACK);
    __stack_top = .;
  } > STACK
  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .note*) }
}
