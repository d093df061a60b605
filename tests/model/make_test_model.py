#!/usr/bin/env python3
"""Writes a tiny sentence model and its tokenizer for the search tests.

usage: make_test_model.py OUT_DIR

model.onnx looks up each token's row in a table (a Gather) and answers it as last_hidden_state
[batch, seq, 384]. Words of one meaning share a row, so their neighbours are known: the vector of a
text is the mean of its words' rows, and filler words, [CLS], [SEP] and [UNK] have zero rows.
tokenizer.json is a BERT WordPiece tokenizer over the same vocabulary. Needs Debian's python3-onnx
(/usr/bin/python3).
"""
import json
import os
import sys

DIM = 384
# One meaning per group; the group's index is its direction.
MEANINGS = [
    ["angoisse", "anxiete", "anxiety", "anguish", "panique", "panic"],
    ["sommeil", "insomnie", "sleep", "insomnia", "dormir"],
    ["travail", "emploi", "work", "job", "bureau"],
    ["famille", "parents", "family", "mere", "pere"],
    ["tristesse", "deprime", "sadness", "depressed", "chagrin"],
]
FILLER = ["le", "la", "les", "de", "des", "du", "un", "une", "et", "son", "sa", "ses", "au", "patient", "patiente",
          "parle", "evoque", "the", "of", "and", "a", "talks", "about", "seance", "session", "note", "##s", "##e",
          "##ment", "##ing", "l", "d", "'", ".", ",", "!", "?", "-", ":", "[", "]", "(", ")"]
SPECIAL = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]


def vocabulary():
    tokens = list(SPECIAL)
    rows = [None] * len(SPECIAL)
    for meaning, words in enumerate(MEANINGS):
        for w in words:
            tokens.append(w)
            rows.append(meaning)
    for w in FILLER:
        tokens.append(w)
        rows.append(None)
    return tokens, rows


def tokenizer_json(tokens):
    vocab = {t: i for i, t in enumerate(tokens)}
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [{"id": vocab[t], "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for t in SPECIAL],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [],
            "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [vocab["[CLS]"]], "tokens": ["[CLS]"]},
                               "[SEP]": {"id": "[SEP]", "ids": [vocab["[SEP]"]], "tokens": ["[SEP]"]}},
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": vocab},
    }


def model(rows):
    from onnx import TensorProto, helper
    table = []
    for meaning in rows:
        row = [0.0] * DIM
        if meaning is not None:
            row[meaning] = 1.0
        table.extend(row)
    weights = helper.make_tensor("table", TensorProto.FLOAT, [len(rows), DIM], table)
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "seq"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", DIM])
    gather = helper.make_node("Gather", ["table", "input_ids"], ["last_hidden_state"], axis=0)
    graph = helper.make_graph([gather], "tolvarek-test-model", inputs, [output], initializer=[weights])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="tolvarek-tests")
    m.ir_version = 8
    return m.SerializeToString()


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tokens, rows = vocabulary()
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(tokens), f, ensure_ascii=False)
    with open(os.path.join(out, "model.onnx"), "wb") as f:
        f.write(model(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
