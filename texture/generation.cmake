# Texture generation: the view selector and the call that installs the
# texture stage in the engine data.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELViewSelector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTextureStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELGenerateTexture.cpp)
# The installer installs mesh processing's objects first.
target_link_libraries(tavo_texture PUBLIC tavo_modelling)
# Orthographic targets and the texture stage's part of loading a textured
# project.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELOrthoViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTextureLoadSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTexturedRebuild.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELConvertToPatches.cpp)
# The bicubic resampler reads the render models through a layout adapter.
target_link_libraries(tavo_texture PUBLIC tavo_texresampler)
