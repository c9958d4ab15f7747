# Texture generation: view selection.
tavo_test(texture_gen_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ViewSelectorTest.cpp
  LIBS tavo_texture)

# Orthographic targets on the offscreen canvas.
tavo_test(ortho_views_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OrthoViewsTest.cpp
  LIBS tavo_texture)

# The textured model rebuilt from its patches: load, undo and redo; its
# detail levels through the engine's decimation.
tavo_test(textured_rebuild_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturedRebuildTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TexturedDetailLevelsTest.cpp
  LIBS tavo_texture tavo_modelling)

# The texture generation run on an engine project (renders offscreen).
tavo_test(generate_texture_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GenerateTextureTest.cpp
  LIBS tavo_texture tavo_renderfixture)

# Old multi-map projects converted to texture patches.
tavo_test(convert_to_patches_tests LABEL texture_gen
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ConvertToPatchesTest.cpp
  LIBS tavo_texture)

# Texture generation end to end on a rendered scene, through build-model's
# texture stage and the fixture renderer.
if(TARGET build-model AND TARGET render-fixture)
  tavo_tool_test(textured_scene_tests LABEL texture_gen TIMEOUT 600
    TOOLS render-fixture build-model
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderModelFixture.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TexturedSceneTest.cpp
    LIBS tavo_texture tavo_renderfixture)
endif()
