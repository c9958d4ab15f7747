# Merging photographs into the maps and completing them, on rendered scenes
# with known albedo and cameras (the rendered scenes take minutes on two
# cores under the sanitizers).
tavo_test(texture_merge_tests LABEL texture_merge TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureMergeScene.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureMergeTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TextureCheckerTest.cpp
  LIBS tavo_texture tavo_texturetruth)

# The merge-texture tool on render-fixture views.
if(TARGET merge-texture AND TARGET render-fixture)
  tavo_test(merge_texture_tool_tests LABEL texture_merge TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/MergeTextureToolTest.cpp
    LIBS tavo_imagefiles)
  add_dependencies(merge_texture_tool_tests merge-texture render-fixture)
  target_compile_definitions(merge_texture_tool_tests PRIVATE
    TAVO_MERGE_TEXTURE="$<TARGET_FILE:merge-texture>" TAVO_RENDER_FIXTURE="$<TARGET_FILE:render-fixture>")
  target_include_directories(merge_texture_tool_tests PRIVATE ${PROJECT_SOURCE_DIR})
endif()
