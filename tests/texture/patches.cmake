# Texture patches, the atlas tiler and patch texture coordinates; no GL.
tavo_test(texture_patches_tests LABEL texture_patches
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TilerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PatchGeneratorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PatchCoordinatesTest.cpp
  LIBS tavo_texture)
