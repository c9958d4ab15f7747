# Image utilities of texture merging: the per-target blenders, ring-by-ring
# extrapolation, masked histogram equalisation, the weight-image filters and
# the texture map as a progressive JPEG cut into chunks.
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELImageBlender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELImageFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELWeightFilters.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_imaging tavo_mesh)

# The texture map as a progressive JPEG in chunks (ZEL::SaveProgressiveJPEG).
find_package(JPEG REQUIRED)
target_sources(tavo_texture PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ZELChunkedJPEG.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZELSaveProgressiveJPEG.cpp)
target_link_libraries(tavo_texture PUBLIC tavo_imagefiles JPEG::JPEG)
