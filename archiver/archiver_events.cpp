// Event dispatchers: the bound handler when there is one, else the default (often a dialog of the
// prompt service).
#include <array>

#include "archiver/archiver.h"
#include "archiver/names.h"

namespace archiver {
namespace {
// The two buttons shared by the volume and disk-full prompts; only an OK answer lets the run go
// on.
constexpr std::array kOkCancel{TZAButton::OK, TZAButton::Cancel};
}  // namespace

void TZABaseArchiver::DoOverallProgress(TZAProcessOperation operation, TZAProgressPhase progress_phase, bool& cancel,
                                        double progress) {
    // Without a handler, cancel is set to false, so a true left over from an earlier call never
    // stops the run. The handler takes progress before operation, unlike this method.
    if (OnOverallProgress)
        OnOverallProgress(*this, progress, operation, progress_phase, cancel);
    else
        cancel = false;
}

void TZABaseArchiver::DoFileProgress(const std::string& file_name, TZAProcessOperation operation, double progress,
                                     TZAProgressPhase progress_phase, bool& cancel) {
    // The handler sees the name with backslash separators; the caller's string is not changed.
    if (OnFileProgress)
        OnFileProgress(*this, ToBackslashes(file_name), progress, operation, progress_phase, cancel);
    else
        cancel = false;
}

void TZABaseArchiver::DoConfirmOverwrite(const std::string& source_file_name, std::string& dest_file_name, bool& confirm) {
    // With a handler bound, both the decision and any new destination name come from it alone; no
    // dialog is shown.
    if (OnConfirmOverwrite) {
        OnConfirmOverwrite(*this, source_file_name, dest_file_name, confirm);
        return;
    }
    static constexpr std::array buttons{TZAButton::Yes, TZAButton::No, TZAButton::NoToAll, TZAButton::YesToAll};
    auto answer = Prompts().Confirm(format_message("Overwrite file \"%s\" with \"%s\"", {dest_file_name, source_file_name}),
                                    buttons);
    // Any answer other than Yes or YesToAll, including a closed dialog, leaves confirm false.
    confirm = false;
    switch (answer) {
        case TZAButton::Yes: confirm = true; break;
        case TZAButton::YesToAll:
            confirm = true;
            // YesToAll and NoToAll also change Options.OverwriteMode, so later items are decided
            // by the mode without asking again.
            Options.OverwriteMode = TZAOverwriteMode::omAlways;
            break;
        case TZAButton::NoToAll: Options.OverwriteMode = TZAOverwriteMode::omNever; break;
        default: break;
    }
}

void TZABaseArchiver::DoConfirmProcessFile(const std::string& file_name, TZAProcessOperation operation, bool& confirm) {
    // Without a handler every file is processed.
    if (OnConfirmProcessFile)
        OnConfirmProcessFile(*this, file_name, operation, confirm);
    else
        confirm = true;
}

void TZABaseArchiver::DoPassword(const std::string& file_name, std::string& new_password, bool& skip_file) {
    if (OnPassword) {
        OnPassword(*this, file_name, new_password, skip_file);
        return;
    }
    // The file is skipped when the query is refused; otherwise new_password holds what was typed.
    skip_file = !Prompts().InputQuery(format_message("Password for \"%s\"", {file_name}), "Enter password: ", new_password);
}

void TZABaseArchiver::DoProcessFileFailure(const std::string& file_name, TZAProcessOperation operation, int native_error,
                                           int error_code, const std::string& error_message, TZAAction& action) {
    // Preset to skip, so a handler that leaves action untouched skips the file rather than
    // aborting.
    action = action::kSkip;
    if (OnProcessFileFailure) {
        OnProcessFileFailure(*this, file_name, operation, native_error, error_code, error_message, action);
        return;
    }
    static constexpr std::array buttons{TZAButton::Abort, TZAButton::Retry, TZAButton::Ignore};
    auto answer =
        Prompts().Confirm(format_message("%s. File processing error, possibly disk is full", {error_message}), buttons);
    // Retry retries and Ignore skips; Abort, or any other answer, aborts the run.
    action = answer == TZAButton::Retry ? action::kRetry : answer == TZAButton::Ignore ? action::kSkip : action::kAbort;
}

void TZABaseArchiver::DoRequestBlankVolume(int volume_number, std::string& volume_file_name, bool& cancel) {
    // A negative volume number is clamped to 0 before the name is built. Handler and dialog get
    // the number plus one, so volume 0 appears as disk #1.
    if (volume_number < 0) volume_number = 0;
    volume_file_name = MakeVolumeName(volume_file_name, volume_number);
    cancel = false;
    if (OnRequestBlankVolume) {
        OnRequestBlankVolume(*this, volume_number + 1, volume_file_name, cancel);
    } else if (spanning_mode_ == TZASpanningMode::smSpanning) {
        cancel = Prompts().Confirm(format_message("Please insert a blank disk #%d", {std::int64_t{volume_number + 1}}),
                                   kOkCancel) != TZAButton::OK;
    }
}

void TZABaseArchiver::DoRequestFirstVolume(std::string& volume_file_name, bool& cancel) {
    volume_file_name = MakeVolumeName(volume_file_name, 0);
    cancel = false;
    if (OnRequestFirstVolume)
        OnRequestFirstVolume(*this, volume_file_name, cancel);
    else if (spanning_mode_ == TZASpanningMode::smSpanning)
        cancel = Prompts().Confirm("Please insert the first disk", kOkCancel) != TZAButton::OK;
    else
        cancel = !FileExists(volume_file_name) && open_mode_ != kModeCreate;
}

void TZABaseArchiver::DoRequestLastVolume(std::string& volume_file_name, bool& cancel) {
    volume_file_name = MakeVolumeName(volume_file_name, -1);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(*this, volume_file_name, cancel);
    } else if (spanning_mode_ == TZASpanningMode::smSpanning) {
        // The first prompt asks plainly; each later one names the file still missing. The loop
        // ends when the user cancels or the file exists.
        bool first = true;
        do {
            std::string text = first ? std::string("Please insert the last disk")
                                     : format_message("File '%s' not found on inserted disk. Please insert last disk with required file",
                                                      {volume_file_name});
            first = false;
            cancel = Prompts().Confirm(text, kOkCancel) != TZAButton::OK;
        } while (!cancel && !FileExists(volume_file_name));
    } else {
        // Outside spanning, nothing is asked: a missing last-volume file cancels.
        cancel = !FileExists(volume_file_name);
    }
}

void TZABaseArchiver::DoRequestMiddleVolume(int volume_number, std::string& volume_file_name, bool& cancel) {
    volume_file_name = MakeVolumeName(volume_file_name, volume_number);
    cancel = false;
    if (OnRequestMiddleVolume)
        OnRequestMiddleVolume(*this, volume_number + 1, volume_file_name, cancel);
    else if (spanning_mode_ == TZASpanningMode::smSpanning)
        cancel = Prompts().Confirm(format_message("Please insert disk #%d", {std::int64_t{volume_number + 1}}), kOkCancel) !=
                 TZAButton::OK;
    else
        cancel = !FileExists(volume_file_name);
}

void TZABaseArchiver::DoDiskFull(int volume_number, const std::string& volume_file_name, bool& cancel) {
    cancel = false;
    if (OnDiskFull) {
        OnDiskFull(*this, volume_number + 1, volume_file_name, cancel);
    } else if (spanning_mode_ == TZASpanningMode::smSpanning) {
        TZAVolumeNumberInfo v;
        // Volume 0 is marked as the first rather than given a number before the size limit for it
        // is asked.
        if (volume_number == 0)
            v.SetFirst(true);
        else
            v.SetNumber(volume_number);
        std::int64_t required = SpanningOptions.VolumeSizeLimit(v);
        std::int64_t available = DiskFreeSpace(volume_file_name);
        cancel = Prompts().Confirm(format_message("Disk is full. Required free space: %d bytes, but available only: %d "
                                                  "bytes. Clean the disk or find another blank disk",
                                                  {required, available}),
                                   kOkCancel) != TZAButton::OK;
    } else {
        // Outside spanning, with no handler bound, a full disk always cancels.
        cancel = true;
    }
}

void TZABaseArchiver::DoStoreFile(std::string& file_name, std::uint32_t& file_attr, std::string& comment) {
    // Without a handler the name keeps its slash form untouched.
    if (!OnStoreFile) return;
    // The handler sees and may change the name with backslashes; whatever it leaves is turned back
    // to slashes for the archive.
    file_name = ToBackslashes(file_name);
    OnStoreFile(*this, file_name, file_attr, comment);
    file_name = ToSlashes(file_name);
}

void TZABaseArchiver::DoExtractFile(std::string& file_name, std::uint32_t& file_attr, const std::string& comment) {
    if (!OnExtractFile) return;
    // As in DoStoreFile: backslashes for the handler, slashes again afterwards; the attributes may
    // be changed by it too.
    file_name = ToBackslashes(file_name);
    OnExtractFile(*this, file_name, file_attr, comment);
    file_name = ToSlashes(file_name);
}

void TZABaseArchiver::DoRecover(const std::string& journal_file_name, TZARecovery outcome) {
    // The outcome is only reported; without a handler nothing happens.
    if (OnRecover) OnRecover(*this, journal_file_name, outcome);
}

}  // namespace archiver
