// The shared library kestrune_core: the core, its callable interface and the bridge's core side,
// linked whole from their static libraries; only the C entry points are exported.
