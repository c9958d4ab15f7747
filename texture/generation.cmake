# Texture generation: the view selector and the call that installs the
# texture stage in the engine data.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELViewSelector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTextureStage.cpp)
