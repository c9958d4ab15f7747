# Blenders, extrapolation, equalisation, weight filters and the chunked JPEG;
# no GL.
tavo_test(texture_utils_tests LABEL texture_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageBlenderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFillTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/WeightFiltersTest.cpp
  LIBS tavo_texture)

tavo_test(texture_jpeg_tests LABEL texture_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChunkedJpegTest.cpp
  LIBS tavo_texture)

if(TARGET texture-jpeg)
  tavo_test(texture_jpeg_tool_tests LABEL texture_utils
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextureJpegToolTest.cpp
    LIBS tavo_imagefiles)
  add_dependencies(texture_jpeg_tool_tests texture-jpeg)
  target_compile_definitions(texture_jpeg_tool_tests PRIVATE TAVO_TEXTURE_JPEG="$<TARGET_FILE:texture-jpeg>")
endif()
