#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvarek_desktop::services {

// In-memory nearest-neighbour index of note chunks. Created empty; built at unlock and cleared at
// lock. The graph and the chunk table each sit behind their own read/write lock.
class VectorIndex {
 public:
  struct Graph {
    std::size_t dimensions = 0;
    std::vector<std::int64_t> labels;
    std::vector<float> vectors;
  };

  VectorIndex() = default;

  // Drops the graph, then empties the chunk table.
  void clear();
  bool empty() const;
  std::size_t chunk_count() const;

 protected:
  mutable std::shared_mutex graph_mutex_;
  std::unique_ptr<Graph> graph_;
  mutable std::shared_mutex chunks_mutex_;
  std::unordered_map<std::int64_t, std::int64_t> chunk_to_note_;
};

}  // namespace tolvarek_desktop::services
