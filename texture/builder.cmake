# The texture builder: view regions, shifted cameras, triangle visibility per
# target and texture coordinates from the best target; its photographs come
# through the image-input interface (ZELTextureData over the engine data).
# The camera weight map: per-view blending weights in map space.
# Merging the photographs into the targets and completing the maps.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELTexturer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTextureData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELCameraWeightMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELTextureMerge.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_masking tavo_convolve tavo_arithmetic tavo_engine tavo_mesh tavo_glcanvas)
