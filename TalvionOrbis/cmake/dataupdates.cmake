# Data-update managers: the "Expires" header's HTTP date is read with ICU's date formatter.
find_package(ICU REQUIRED COMPONENTS i18n uc)
target_link_libraries(TalvionOrbisCore PRIVATE ICU::i18n ICU::uc)
