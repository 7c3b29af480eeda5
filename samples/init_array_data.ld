/* .init_array first in .data, as some module link scripts place it. */
SECTIONS {
  .text 0 : { *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.init_array*) *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
}
