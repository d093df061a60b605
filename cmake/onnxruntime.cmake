# ONNX Runtime 1.24.3 from the pinned npm package in deps/ (onnxruntime-node ships the plain C
# library). It is loaded at run time by absolute path from the executable's own directory, so each
# executable gets a copy beside it.
set(ONNXRUNTIME_LIBRARY "${CMAKE_SOURCE_DIR}/deps/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1")
if(NOT EXISTS "${ONNXRUNTIME_LIBRARY}")
  message(FATAL_ERROR "ONNX Runtime missing: run scripts/setup (npm ci in deps/)")
endif()

function(tolvarek_onnxruntime_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ONNXRUNTIME_LIBRARY}" "$<TARGET_FILE_DIR:${target}>/libonnxruntime.so.1"
    VERBATIM)
endfunction()
