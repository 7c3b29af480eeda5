/* The undefined instructions at which the module runtime stops a module that was built without
   semihosting, and which zelkmod reports as the program's end: UDF with one of these immediates
   (in ARM and in Thumb state alike), the exit status or the signal number in r0. The compiler's
   own trap (__builtin_trap, undefined behaviour it proved) is UDF #0 in ARM state and UDF #255 in
   Thumb state; these differ from it. Shared by the runtime (C) and zelkmod (C++). */
#ifndef ZELK_TRAPS_H
#define ZELK_TRAPS_H

/* _exit(status): r0 holds the status. */
#define ZELK_TRAP_EXIT 0xEE
/* abort(): raise(SIGABRT) reaches _kill; r0 holds the signal number. */
#define ZELK_TRAP_ABORT 0xEA

#endif
