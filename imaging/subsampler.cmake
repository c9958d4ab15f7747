# Blur and subsample (no GL), and the working-copy subsampler, whose OpenGL
# method scales on the shared offscreen canvas.
target_sources(tavo_imaging PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ZELBlurAndSubsampleOp.cpp)
tavo_library(tavo_subsampler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZELImageSubsampler.cpp
  LIBS tavo_imaging tavo_glcanvas)
