# Development TLS files in <build>/certs for running the program from the build folder: a
# development CA (dev-ca.pem) and a certificate for INKWARDEN_TLS_HOST_NAME and 127.0.0.1.
# Include from the top-level CMakeLists.txt: include(cmake/dev_certs.cmake)
set(DEV_CERTS_DIR "${PROJECT_BINARY_DIR}/certs")
add_custom_command(
  OUTPUT "${DEV_CERTS_DIR}/${INKWARDEN_TLS_HOST_NAME}.pem" "${DEV_CERTS_DIR}/${INKWARDEN_TLS_HOST_NAME}.key"
         "${DEV_CERTS_DIR}/dev-ca.pem"
  COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/make-dev-cert.sh" "${DEV_CERTS_DIR}"
          "${INKWARDEN_TLS_HOST_NAME}"
  DEPENDS "${PROJECT_SOURCE_DIR}/scripts/make-dev-cert.sh"
  COMMENT "Development TLS certificate for ${INKWARDEN_TLS_HOST_NAME}"
  VERBATIM)
add_custom_target(dev_certs ALL
  DEPENDS "${DEV_CERTS_DIR}/${INKWARDEN_TLS_HOST_NAME}.pem" "${DEV_CERTS_DIR}/${INKWARDEN_TLS_HOST_NAME}.key")
