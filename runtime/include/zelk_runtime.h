/* The module runtime: what a module built with zelk_add_module links beside its own code. */
#ifndef ZELK_RUNTIME_H
#define ZELK_RUNTIME_H

/* The heap starts at a boundary of this many bytes at every load address; the module's .bss
   holds that many bytes beside its HEAP_SIZE. */
#define ZELK_HEAP_ALIGNMENT 4096

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the module's static constructors (.preinit_array, then .init_array, in order). A module
   with C++ static objects or constructor functions calls it first thing in OPXMod_Load; later
   calls do nothing. */
void zelk_run_constructors(void);

#ifdef __cplusplus
}
#endif

#endif
