# qov_add_pictures(<target>): ImageMagick's built-in images as binary PPM in
# <binary dir>/pictures, built before <target>, which gets the folder as
# QOV_PICTURE_DIR and the names as QOV_PICTURE_NAMES ("a,b,c"). rose is 70 x 46,
# so its edges are not multiples of 4. Without ImageMagick the folder stays
# empty and the users skip their picture cases.
find_program(QOV_CONVERT convert)
set(QOV_PICTURES rose logo wizard granite netscape)

function(qov_add_pictures target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  set(files)
  if(QOV_CONVERT)
    foreach(name IN LISTS QOV_PICTURES)
      set(file ${dir}/${name}.ppm)
      add_custom_command(OUTPUT ${file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${QOV_CONVERT} ${name}: -depth 8 ${file}
        VERBATIM)
      list(APPEND files ${file})
    endforeach()
    add_custom_target(${target}_pictures DEPENDS ${files})
    add_dependencies(${target} ${target}_pictures)
  endif()
  list(JOIN QOV_PICTURES "," names)
  target_compile_definitions(${target} PRIVATE QOV_PICTURE_DIR="${dir}" QOV_PICTURE_NAMES="${names}")
endfunction()
