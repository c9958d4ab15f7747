# libFuzzer targets of the project-file reader (plain and enciphered) and of
# the binary model reader, seeded with the reader tests' fixtures saved by
# the engine (written at build time by project-fuzz-seeds).
tavo_fuzz_seeds(project SOURCE ${CMAKE_CURRENT_LIST_DIR}/ProjectFuzzSeeds.cpp LIBS tavo_engine TOPIC "project-file")
set(seeds ${CMAKE_CURRENT_BINARY_DIR}/project-seeds)

foreach(target project_plain:0:plain project_enciphered:1:enciphered)
  string(REPLACE ":" ";" parts ${target})
  list(GET parts 0 name)
  list(GET parts 1 enciphered)
  list(GET parts 2 corpus)
  tavo_fuzzer(fuzz_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProjectFileFuzzer.cpp
    LIBS tavo_engine
    SEEDS ${seeds}/${corpus})
  target_compile_definitions(fuzz_${name} PRIVATE TAVO_FUZZ_ENCIPHERED=${enciphered})
  add_dependencies(fuzz_${name} project_fuzz_seeds)
endforeach()

tavo_fuzzer(fuzz_binary_model
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BinaryModelFuzzer.cpp
  LIBS tavo_engine
  SEEDS ${seeds}/model)
add_dependencies(fuzz_binary_model project_fuzz_seeds)
