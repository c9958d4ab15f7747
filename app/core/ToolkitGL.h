#pragma once
// The toolkit's OpenGL and the engine's offscreen canvas in one process.
//
// The views draw with the toolkit's contexts, the engine draws offscreen on
// EGL contexts of its own, both on the GUI thread. A thread holds one
// current context of one window-system API at a time, so on X11 the toolkit
// is asked to use EGL as well (its GLX contexts could not be made current
// while one of the engine's EGL contexts is, nor the reverse). And the
// toolkit keeps its own record of its current context, skipping a bind it
// believes done: before the engine binds a context of its own, the
// toolkit's is given up, so that the toolkit binds its own again when it
// next draws.

// Chooses the toolkit's EGL integration on X11 unless the environment names
// one already. Call before the QApplication is made.
void PrepareToolkitOpenGL();

// Installs the hand-over of the GUI thread's context into the engine's
// canvas. Harmless to call more than once.
void ShareThreadsWithEngineGL();

// Keeps Mesa's GLX and DRI drivers loaded to the end of the process. Mesa
// keeps a few allocations for a process's life, reachable from a driver's
// own data; unloaded when the program ends, they are left without a module
// to name, and a leak check at exit reports them. Call while the
// QApplication still lives: at the end of a test process, or of the program
// in a build that checks for leaks.
void KeepGLDriversLoaded();
