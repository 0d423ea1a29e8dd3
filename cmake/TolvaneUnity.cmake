# Unity builds (TOLVANE_UNITY_BATCH > 0, as scripts/test.sh builds) compile
# up to that many sources of one target as a single unit. Two files of the
# same target then must not both define the same internal name (in an
# anonymous namespace or static), and a file's `using` or macros reach the
# files after it. A new file that breaks this fails to compile with
# "redefinition of ..." in a Unity/unity_N_cxx.cxx unit. Then either give
# the helper a name of the file's own (preferred for a new file), or list
# the file below: it is then compiled alone, as without unity.

# Files compiled alone, relative to the source root.
set(TOLVANE_UNITY_COMPILED_ALONE
  # logger() / category() / inContext() helpers alike in several files.
  src/analysis/ml_operation.cpp
  src/store/account/authenticated_user_refresh.cpp
  src/store/account/site_fetcher.cpp
  src/store/account/tq_api_node_store.cpp
  src/store/account/user_site_manager.cpp
  src/store/records/read_requests.cpp
  # Test helpers (writeFile, kMD5, jpegOf, Case) named alike in one folder.
  tests/api/duplicates/detect_duplicate_file_operation_reset_test.cpp
  tests/api/signin/oauth_token_pair_test.cpp
  tests/core/files/md5_digest_test.cpp
  tests/core/imaging/jpeg_decode_limits_test.cpp
  tests/transport/queue/upload_progress_test.cpp
  # Includes its own meta-object file.
  tests/shell/sign_in_pages_test.cpp
  # Constants, aliases and helpers named alike in their folders.
  src/shell/upload_pane_bars/watched_folder_status_bar.cpp
  tests/presentation/node_settings_form_test.cpp
  tests/presentation/folder_import_test.cpp
  tests/presentation/upload_pane_bars/watched_folder_status_model_test.cpp
  tests/uploads/test_upload_maker.cpp
)

# Targets compiled file by file: every route area of the stand-in keeps its
# per-server state in a registry() of the same name.
set(TOLVANE_UNITY_OFF_TARGETS tolvane_standin)

# Every source folder added to the build under `dir` (itself included).
function(tolvane_added_directories dir out)
  set(found ${dir})
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tolvane_added_directories(${child} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Marks the listed files in the folder whose CMakeLists.txt builds them (the
# nearest one above the file); called once, after every folder is added.
function(tolvane_apply_unity_exceptions)
  if(NOT TOLVANE_UNITY_BATCH)
    return()
  endif()
  foreach(target ${TOLVANE_UNITY_OFF_TARGETS})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
  tolvane_added_directories(${PROJECT_SOURCE_DIR} added_dirs)
  foreach(file ${TOLVANE_UNITY_COMPILED_ALONE})
    set(path ${PROJECT_SOURCE_DIR}/${file})
    get_filename_component(dir ${path} DIRECTORY)
    while(NOT EXISTS ${dir}/CMakeLists.txt AND NOT dir STREQUAL PROJECT_SOURCE_DIR)
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
    # A folder not built in this configuration (no GUI, no tests) is skipped;
    # asking a folder that was never added for its properties is an error.
    list(FIND added_dirs ${dir} added)
    if(EXISTS ${path} AND added GREATER -1)
      set_source_files_properties(${path} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
