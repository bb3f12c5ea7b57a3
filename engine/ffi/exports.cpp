// The engine library's exported entry points live in vrenna_ffi, linked here whole.
