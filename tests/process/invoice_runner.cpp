// A Tolvarek process that issues one final invoice on a test folder's vault and stops for good at
// the one moment a crash does the most harm: its PDF is on disk under the staged name and the
// number is not committed yet. It says "staged <file name>" and waits there to be killed. The
// moment is found without a timer: the run's clock is asked for the time before the number is
// committed, and from then on the staged file is in the invoice folders.
//
//   tolvarek_invoice_runner <folder> <template|drawn> <session id>
//
// The folder is the one a test's invoice fixture uses: vandrelix.db3, config/, home/ and tmp/.
// Answers "staged <name>" (then never ends by itself), or "ended <text>" when the run finished or
// failed before reaching that moment.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "app/invoice_runs.h"
#include "services/invoice_generation/entry.h"
#include "services/invoice_generation/invoice_files.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"

namespace {

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace gen = services::invoice_generation;

// The machine's time, until a staged invoice exists under `root`: then it says so and never
// answers.
class StopAtTheStagedInvoice final : public domain::Clock {
 public:
  explicit StopAtTheStagedInvoice(fs::path root) : root_(std::move(root)) {}
  std::chrono::system_clock::time_point now() const override {
    std::error_code ec;
    if (fs::exists(root_, ec)) {
      for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
        if (entry.path().extension() == gen::kStagedSuffix) {
          std::cout << "staged " << entry.path().filename().string() << std::endl;
          for (;;) ::pause();
        }
      }
    }
    return domain::system_clock().now();
  }

 private:
  fs::path root_;
};

std::string drawn_road(runtime::AppHandle& app, AppState& state, std::int64_t session_id,
                       const gen::TemplateRoadOptions& options) {
  auto lease = lease_unlocked_vault(state);
  if (!lease) return lease.error().display();
  const db::Database& db = lease.value().db;
  auto inputs = read_invoice_inputs(app, state, db);
  if (!inputs) return inputs.error().display();
  const gen::DocumentContext ctx{app, db, inputs.value().settings, inputs.value().profile, options};
  auto items = gen::prepare_invoice_data(ctx, {session_id}, true);
  if (!items) return items.error().display();
  const auto& item = items.value().front();
  const std::string pdf = "%PDF-1.4 drawn\n";
  gen::SavePdfRequest request{.session_id = session_id,
                              .pdf = std::vector<unsigned char>(pdf.begin(), pdf.end()),
                              .invoice_number = item.invoice_number,
                              .output_dir = item.output_dir,
                              .base_filename = item.base_filename,
                              .final = true};
  auto saved = gen::save_invoice_pdf(ctx, request);
  return saved ? saved.value() : saved.error().display();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tolvarek_invoice_runner <folder> <template|drawn> <session id>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const std::string road = argv[2];
  const std::int64_t session_id = std::stoll(argv[3]);
  tolvarek_test::RecordingAppHandle handle((root / "data").string(), (root / "config").string());
  handle.set_home_dir((root / "home").string());
  handle.set_temp_dir((root / "tmp").string());
  auto state = tolvarek_test::make_test_app_state(root.string(), &handle);
  auto db = tolvarek_test::unlock_migrated_test_state(*state);
  const StopAtTheStagedInvoice clock(root / "home" / "invoices");
  gen::TemplateRoadOptions options;
  options.clock = &clock;
  std::string ended;
  if (road == "template") {
    auto run = run_generate_invoices(handle, *state, {session_id}, true, options);
    ended = run ? std::to_string(run.value().generated_count) + " generated" : run.error().display();
  } else {
    ended = drawn_road(handle, *state, session_id, options);
  }
  std::cout << "ended " << ended << std::endl;
  return 1;
}
