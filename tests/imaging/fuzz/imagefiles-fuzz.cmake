# libFuzzer targets of the image-file readers, seeded from the mutation
# test's valid files (written at build time by imagefiles-fuzz-seeds).
find_package(ZLIB REQUIRED)
tavo_fuzz_seeds(imagefiles SOURCE ${CMAKE_CURRENT_LIST_DIR}/ImageFilesFuzzSeeds.cpp
  LIBS imagefiles_fixtures TOPIC "image-file")
set(seeds ${CMAKE_CURRENT_BINARY_DIR}/imagefiles-seeds)

foreach(target pnm:.pgm pnmgz:.ppm.gz bmp:.bmp png:.png tiff:.tif jpeg:.jpg)
  string(REPLACE ":" ";" parts ${target})
  list(GET parts 0 reader)
  list(GET parts 1 extension)
  tavo_fuzzer(fuzz_imagefiles_${reader}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFilesFuzzer.cpp
    LIBS tavo_imagefiles ZLIB::ZLIB
    SEEDS ${seeds}/${reader})
  target_compile_definitions(fuzz_imagefiles_${reader} PRIVATE TAVO_FUZZ_EXTENSION="${extension}")
  add_dependencies(fuzz_imagefiles_${reader} imagefiles_fuzz_seeds)
endforeach()
