/*
 * Turns invoice lines into PDFs by filling a flat OpenDocument text and passing it to LibreOffice.
 * render_template_documents picks the output folder, checks the pictures and the office program,
 * writes one filled document per line into a scratch folder, then converts them together and maps
 * the outcomes back to the lines. fill_template does the text work: it drops empty paragraphs,
 * swaps the currency sign and then replaces the placeholders, in that order.
 * generate_invoices_from_lines wraps the run and reduces it to a single result or error.
 */
#include "services/invoice_generation/invoice_template.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include "domain/text.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "services/invoice_generation/image_frames.h"
#include "services/invoice_generation/invoice_assets.h"
#include "services/invoice_generation/invoice_files.h"

namespace tolvarek_desktop::services::invoice_generation {

namespace {

constexpr const char* kTarget = "invoice";
constexpr const char* kOfficeMissing =
    "LibreOffice est requis pour générer les factures PDF. Veuillez l'installer depuis "
    "https://www.libreoffice.org/download/download/ puis relancer l'application.";

// Each round erases from the last "<text:p" before the marker through the first "</text:p>" after
// it, so the text shrinks until no marker is left. A marker with no paragraph around it ends the
// loop and stays in the text.
std::string remove_paragraphs_with(std::string text, std::string_view marker) {
  while (true) {
    const auto at = text.find(marker);
    if (at == std::string::npos) return text;
    const auto start = text.rfind("<text:p", at);
    const auto end = text.find("</text:p>", at);
    if (start == std::string::npos || end == std::string::npos) return text;
    text.erase(start, end + std::string_view("</text:p>").size() - start);
  }
}

// The filled document holds the patient's name: the owner's only, as every invoice file.
std::optional<std::string> write_text(const fs::path& path, const std::string& text) {
  try {
    runtime::write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  return std::nullopt;
}

// Hebrew letters and their presentation forms. Arabic takes the template's complex-script font;
// Hebrew, the other right-to-left script of patient names, gets a span of the Hebrew font.
bool has_hebrew(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    // UTF-8 byte pairs: D6 90 and up is U+0590 to U+05BF, D7 80 to D7 BF is U+05C0 to U+05FF.
    // Alef, U+05D0, is D7 90 and matches; D6 80, an Armenian letter, does not.
    if ((a == 0xD6 && b >= 0x90) || (a == 0xD7 && b >= 0x80 && b <= 0xBF)) return true;
    if (a == 0xEF && i + 2 < text.size()) {
      const auto c = static_cast<unsigned char>(text[i + 2]);
      // Three-byte forms from EF AC 9D (U+FB1D) to EF AD 8F (U+FB4F).
      if ((b == 0xAC && c >= 0x9D) || (b == 0xAD && c <= 0x8F)) return true;
    }
  }
  return false;
}

}  // namespace

std::string invoice_template_text() {
#ifdef TOLVAREK_DEBUG_BUILD
  // Relative to the working directory. When the file is absent or cannot be read, the built-in
  // text is used.
  const fs::path dev("src/services/invoice_generation/invoice_template.fodt");
  std::error_code ec;
  if (fs::is_regular_file(dev, ec)) {
    std::ifstream in(dev, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (in) return s.str();
  }
#endif
  return std::string(embedded_invoice_template());
}

// Works on the source characters in one pass, so the ampersand that opens an entity is not escaped
// again. Text that already holds entities is escaped a second time, so pass raw values only.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string fill_template(std::string_view template_text, const InvoiceValues& values) {
  std::string text(template_text);
  // Must come before the placeholders are filled, since the placeholder is the marker that finds
  // the paragraph. A key missing from the values removes nothing; only a blank value does.
  if (auto it = values.find("address_line2"); it != values.end() && domain::text::trim(it->second).empty()) {
    text = remove_paragraphs_with(std::move(text), "{{address_line2}}");
  }
  for (const char* line : {"siret_line", "rpps_line", "adeli_line"}) {
    if (auto it = values.find(line); it != values.end() && domain::text::trim(it->second).empty()) {
      text = remove_paragraphs_with(std::move(text), "{{" + std::string(line) + "}}");
    }
  }
  // Runs before the values go in, so a "€" typed inside a label or a name is kept. With CHF,
  // "{{total_ttc}} €" becomes "{{total_ttc}} CHF". The search resumes after each hit in the old
  // text, so the inserted symbol is not scanned.
  if (auto it = values.find("currency_symbol"); it != values.end() && it->second != "€") {
    const std::string symbol = escape_xml(it->second);
    std::string swapped;
    std::size_t pos = 0;
    for (auto hit = text.find("€"); hit != std::string::npos; hit = text.find("€", pos)) {
      swapped.append(text, pos, hit - pos);
      swapped += symbol;
      pos = hit + std::string_view("€").size();
    }
    swapped.append(text, pos, std::string::npos);
    text = std::move(swapped);
  }
  // One pass: a value that itself looks like a placeholder is printed as typed.
  std::string out;
  out.reserve(text.size() + 1024);
  std::size_t pos = 0;
  while (true) {
    const auto open = text.find("{{", pos);
    if (open == std::string::npos) break;
    // For "{{num}}" at position 0, open is 0 and close is 5, the key is the 3 characters from
    // position 2, and pos moves on to 7. An opening with no "}}" after it ends the loop, and the
    // rest is copied as it is.
    const auto close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    const std::string key = text.substr(open + 2, close - open - 2);
    if (auto it = values.find(key); it != values.end()) {
      if (has_hebrew(it->second)) {
        out += "<text:span text:style-name=\"" + std::string(kHebrewStyle) + "\">" + escape_xml(it->second) +
               "</text:span>";
      } else {
        out += escape_xml(it->second);
      }
    } else {
      // An unknown key keeps its braces in the output.
      out.append(text, open, close + 2 - open);
    }
    pos = close + 2;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

Checked<TemplateRun> render_template_documents(const runtime::AppHandle& app,
                                               const tolvarek_types::InvoiceSettings& settings,
                                               const std::optional<tolvarek_types::InvoiceProfile>& profile,
                                               const std::vector<InvoiceLineContext>& lines, bool final,
                                               const TemplateRoadOptions& options) {
  // Read once, so the month folder, the printed date and the suffix of a renamed file agree for
  // the whole run.
  const auto now = options.clock->now();
  TemplateRun run;
  auto month_dir = resolve_output_dir(app, final, now, settings.output_dir);
  if (!month_dir) return month_dir.error();
  run.output_dir = month_dir.value().string();
  auto work_dir = private_temp_dir(app);
  if (!work_dir) return work_dir.error();

  const auto logo = resolve_existing_absolute_path(settings.logo_path);
  const auto signature = resolve_existing_absolute_path(settings.signature_path);
  // A picture that was configured but cannot be found only adds a warning; a blank setting adds
  // none.
  if (settings.logo_path && !domain::text::trim(*settings.logo_path).empty() && !logo) {
    run.warnings.emplace_back("logo_path_unavailable");
  }
  if (settings.signature_path && !domain::text::trim(*settings.signature_path).empty() && !signature) {
    run.warnings.emplace_back("signature_path_unavailable");
  }
  // Looked up before any document is written, so without the program the call ends with no patient
  // text on disk.
  const auto program = locate_libreoffice();
  if (!program) return ServiceError(ServiceError::Kind::Internal, kOfficeMissing);

  // The filled documents hold the patients' names and are only the converter's input: they stay
  // in a private folder of their own and go with it. The suite names each PDF after its
  // document, so each document is named by its place in the run.
  std::string scratch = (work_dir.value() / "document-XXXXXX").string();
  if (mkdtemp(scratch.data()) == nullptr) return ServiceError::from_io_error(std::strerror(errno));
  // Its destructor removes the scratch folder on every way out of the function from here on, so it
  // must outlive the conversion that reads the documents.
  struct DropScratch {
    std::string path;
    ~DropScratch() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } drop_scratch{scratch};

  const std::string template_text = invoice_template_text();
  std::vector<ConversionJob> jobs;
  // lines.size() marks a line that has no job. jobs never grows beyond the number of lines, so the
  // mark can't pass the "< jobs.size()" test after the conversion.
  std::vector<std::size_t> job_of_line(lines.size(), lines.size());
  run.documents.resize(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    const fs::path& dir = month_dir.value();
    std::string base = invoice_base_filename(line.invoice_number, line.session_date);
    std::error_code ec;
    // is_file_locked also says true for a missing file, so existence is tested first. A PDF that
    // cannot be opened for writing is left alone and the new one gets a timestamp after its name.
    if (fs::exists(dir / (base + ".pdf"), ec) && is_file_locked(dir / (base + ".pdf"))) {
      base += "_" + copy_timestamp(now);
    }
    const auto values = prepare_values(settings, profile, line, line.invoice_number, now);
    std::string document = fill_template(template_text, values);
    document = apply_image_frames(std::move(document), logo, signature, run.warnings);
    const fs::path fodt = fs::path(scratch) / ("invoice-" + std::to_string(i + 1) + ".fodt");
    const fs::path pdf = dir / (base + ".pdf");
    // Recorded before the write, so a failed line still carries its path. This is the published
    // name even when the job below targets the staged one.
    run.documents[i].pdf = pdf.string();
    if (auto failure = write_text(fodt, document)) {
      run.documents[i].outcome = ServiceError::from_io_error(*failure);
      continue;
    }
    job_of_line[i] = jobs.size();
    jobs.push_back({fodt, final && options.staged ? staged_invoice_path(pdf) : pdf});
  }
  auto converted = convert_all_to_pdf(*program, jobs, work_dir.value(), options.conversion);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line whose document could not be written keeps the error it was given in the loop above.
    if (job_of_line[i] < jobs.size()) run.documents[i].outcome = std::move(converted[job_of_line[i]]);
  }
  return run;
}

Checked<tolvarek_types::GenerateInvoicesResult> generate_invoices_from_lines(
    const runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
    const std::optional<tolvarek_types::InvoiceProfile>& profile, const std::vector<InvoiceLineContext>& lines,
    bool final, const TemplateRoadOptions& options) {
  auto run = render_template_documents(app, settings, profile, lines, final, options);
  if (!run) return run.error();
  tolvarek_types::GenerateInvoicesResult result;
  result.output_dir = run.value().output_dir;
  result.warnings = std::move(run.value().warnings);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& document = run.value().documents[i];
    // Stops at the first failed line in list order, although the whole run is over by then: PDFs
    // converted for other lines stay on disk.
    if (!document.outcome) return document.outcome.error();
    result.output_files.push_back(document.pdf);
    result.invoice_numbers.push_back(lines[i].invoice_number);
  }
  result.generated_count = static_cast<std::uint32_t>(result.output_files.size());
  TLOG_INFO(kTarget, "invoice files generated", {"generated_count", result.generated_count},
            {"output_dir", result.output_dir});
  return result;
}

}  // namespace tolvarek_desktop::services::invoice_generation
