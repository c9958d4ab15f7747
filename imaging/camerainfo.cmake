# Camera information of image files: a reader of headers only, on its own so
# that it needs nothing of the image model.
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
tavo_library(tavo_camerainfo
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageCameraInfo.cpp ${CMAKE_CURRENT_LIST_DIR}/JpegExifReader.cpp
  LIBS tavo_core TIFF::TIFF ZLIB::ZLIB)
