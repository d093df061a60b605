#pragma once

// The entry of full-text and semantic search: indexes, workers, the sentence model.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `search_global_lexical`, `semantic_search_notes` and `merge_semantic_hits`; the `SearchIndexWorker`
// and `EmbeddingWorker` with their `SearchIndex` and `VectorIndex`; `create_embedding_provider` and
// `model_source_configured`.
//
// - `src/database/word_tokenizer`: the FTS5 tokenizer of the full-text index (unicode61 folding accents and case,
//   tokens of 40 bytes or more dropped).
// - `src/services/search/search_index`: the full-text index, an FTS5 table in its own SQLCipher file "<db
//   dir>/search-index/index.db3" under a key derived from the master key; wiped and recreated when it does not open
//   or holds another schema. `search_query`: the user's search syntax turned into quoted FTS5 terms (user text never
//   reaches MATCH).
// - `src/services/search/search_worker`: the full-text worker (a `StoppableWorker` over its inbox, batches after 250
//   ms of quiet). `embedding_worker`: the embedding worker and its batch processing.
// - `src/services/search/embedding_store`, `embedding`, `vector_index`: the stored chunk vectors, the provider around
//   the sentence model, the hnswlib graph (built whole at unlock, on `RebuildAll` and once marked points pass a
//   quarter; each batch between adds and marks in place). `search/sentence_model/model_provider`: the process-wide
//   model (pinned files, fails closed) and `model_source_configured`: a build without model pins starts no embedding
//   worker at unlock, and `get_search_capabilities` (ours) tells the page that only word search exists.
// - `src/services/search/sentence_model/`: the sentence model itself. `onnx_runtime`: ONNX Runtime 1.24.3 (npm
//   onnxruntime-node, pinned in deps/; CMake copies libonnxruntime.so.1 beside every executable), opened by absolute
//   path, with the one table of the C API slots we call. `wordpiece_tokenizer`: BERT WordPiece over tokenizer.json
//   (ICU NFD, one Oniguruma split pattern; per-character tables made once from both answer most text, ICU and
//   Oniguruma the rest, and the vocabulary is a byte trie). `onnx_encoder`: ids in, mean pooling and L2 out.
//   `model_files`: model.onnx and tokenizer.json from TOLVAREK_MODEL_BASE_URL into "<data dir>/models", checked
//   against TOLVAREK_MODEL_SHA256. tests/model/make_test_model.py makes the tests' tiny model (python3-onnx).
// - `src/services/search/global_search` (use case) and `src/app/global_search` (reads the state's index, provider and
//   graph): `search_global` in `src/commands/search.cpp`.
// - `ui/src/screens/search/`: the top bar's palette (`SearchArea`, `SearchPalette`), the "/search" page, the snippet
//   cleaner and highlighter (`searchText`). Snippets are plain text: the index and the semantic hits cut them from
//   the chunk's text once its markup is gone (`domain/markup_text`), and the page shows them as text with the match
//   marked, never as markup.
#include "services/search/embedding.h"
#include "services/search/embedding_worker.h"
#include "services/search/global_search.h"
#include "services/search/search_index.h"
#include "services/search/search_worker.h"
#include "services/search/sentence_model/model_provider.h"
#include "services/search/vector_index.h"
