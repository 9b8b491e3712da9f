# Netpbm reader fuzz target. Seeds: tiny files of every magic number, plain and raw,
# 8- and 16-bit, odd maxvals, PAM tuple types, comments and a cut file, written by
# fuzz/pnm_seeds.py.
tessera_fuzz_target(pnm_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/pnm_load.cpp LINK Pnm
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pnm_load)
