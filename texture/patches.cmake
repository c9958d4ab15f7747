# Texture patches, the atlas tiler and patch texture coordinates.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELPatchGenerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELSimpleTiler.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_engine tavo_mesh)
