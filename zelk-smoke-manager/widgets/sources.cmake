# Settings of the build that the screens show: the maker's feedback address
# and web site host. Neutral placeholders unless a build sets them.
set(ZELK_SM_FEEDBACK_ADDRESS "feedback@site.invalid" CACHE STRING "Feedback e-mail address shown by the smoke manager")
set(ZELK_SM_MAKER_SITE_HOST "www.site.invalid" CACHE STRING "Host of the maker's web site")
set(ZELK_SM_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the smoke manager")
target_compile_definitions(zelk_smoke_manager_ui PRIVATE
  ZELK_SM_VERSION="${ZELK_SM_VERSION}"
  ZELK_SM_FEEDBACK_ADDRESS="${ZELK_SM_FEEDBACK_ADDRESS}"
  ZELK_SM_MAKER_SITE_HOST="${ZELK_SM_MAKER_SITE_HOST}")
