// Dial-up connection component: dials a phone-book entry through the remote-access library.
#pragma once

#include <functional>
#include <string>

class TRasDialer {
public:
    TRasDialer();
    ~TRasDialer();
    TRasDialer(const TRasDialer&) = delete;
    TRasDialer& operator=(const TRasDialer&) = delete;

    const std::string& Phonebook() const { return phonebook_; }
    void WritePhonebook(const std::string& value);
    const std::string& EntryName() const { return entry_name_; }
    void WriteEntryName(const std::string& value);

    std::function<void(TRasDialer&)> OnConnnect;
    std::function<void(TRasDialer&)> OnDisconnect;

private:
    std::string phonebook_;
    std::string entry_name_;
};
