# Texture patches, the atlas tiler and patch texture coordinates; no GL.
tavo_test(texture_patches_tests LABEL texture_patches
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TilerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PatchGeneratorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PatchGrowthTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PatchCoordinatesTest.cpp
  LIBS tavo_texture)

if(TARGET texture-patches)
  tavo_test(texture_patches_tool_tests LABEL texture_patches
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/PatchToolTest.cpp
    LIBS tavo_core)
  add_dependencies(texture_patches_tool_tests texture-patches)
  target_compile_definitions(texture_patches_tool_tests PRIVATE TAVO_TEXTURE_PATCHES="$<TARGET_FILE:texture-patches>")
endif()
