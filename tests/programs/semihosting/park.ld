ENTRY(park)
SECTIONS { .text 0x00001000 : { *(.text*) } }
