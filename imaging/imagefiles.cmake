# Image files: the readers and writers behind CVGImageIO, on zlib, libpng,
# libtiff and libjpeg.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
tavo_library(tavo_imagefiles
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CVGImageIO.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGImageFilePNM.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGImageFileBMP.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGImageFilePNG.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGImageFileTIFF.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGImageFileJPEG.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CVGJpegError.cpp
  LIBS tavo_imaging tavo_arithmetic JPEG::JPEG PNG::PNG TIFF::TIFF ZLIB::ZLIB)
if(TAVO_FUZZ)
  # Fuzzing builds: a smaller bound on image sizes keeps every input fast.
  target_compile_definitions(tavo_imagefiles PRIVATE TAVO_IMAGE_PIXEL_LIMIT=4194304)
endif()
