#include "dialup/ras_dialer.h"

TRasDialer::TRasDialer() : phonebook_("C:\\windows\\system32\\Ras\\rasphone.pbk") {}
TRasDialer::~TRasDialer() = default;

void TRasDialer::WritePhonebook(const std::string& value) { phonebook_ = value; }
void TRasDialer::WriteEntryName(const std::string& value) { entry_name_ = value; }
