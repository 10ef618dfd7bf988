/* The 64-bit twin of the qemu-user shim: nothing to do for native programs. */
void kel_w32_shim_empty(void) {}
