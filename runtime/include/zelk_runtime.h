/* The module runtime: what a module built with zelk_add_module links beside its own code. */
#ifndef ZELK_RUNTIME_H
#define ZELK_RUNTIME_H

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
