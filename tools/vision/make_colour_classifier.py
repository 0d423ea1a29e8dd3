#!/usr/bin/env python3
"""Writes the default image classifier: a small fixed-weight ONNX graph that
names the dominant colour of the picture.

The graph takes the model's usual input (1x3xHxW, RGB scaled to 0..1),
averages each channel, and scores every colour prototype by its squared
distance to that mean colour: score_i = -k * |mean - p_i|^2, which, as |mean|^2
is the same for every label, is the affine map k * (2 p_i . mean - |p_i|^2).
A softmax turns the scores into confidences. The labels say exactly what the
model measures, so what it reports is honest.

Usage: make_colour_classifier.py <output folder>
Writes colour-classifier.onnx, colour-classifier.labels and classifier.json.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

INPUT_SIDE = 64
SHARPNESS = 40.0

# Prototype colours, RGB in 0..1, and their labels.
PROTOTYPES = [
    ("red", (0.85, 0.1, 0.1)),
    ("orange", (0.95, 0.55, 0.1)),
    ("yellow", (0.95, 0.9, 0.15)),
    ("green", (0.15, 0.7, 0.2)),
    ("cyan", (0.1, 0.8, 0.85)),
    ("blue", (0.1, 0.2, 0.85)),
    ("purple", (0.5, 0.15, 0.65)),
    ("pink", (0.95, 0.55, 0.75)),
    ("brown", (0.45, 0.28, 0.12)),
    ("white", (0.95, 0.95, 0.95)),
    ("gray", (0.5, 0.5, 0.5)),
    ("black", (0.05, 0.05, 0.05)),
]


def build_model():
    labels = [name for name, _ in PROTOTYPES]
    prototypes = np.array([colour for _, colour in PROTOTYPES], dtype=np.float32)
    weights = (2.0 * SHARPNESS * prototypes).astype(np.float32)  # N x 3, used transposed
    bias = (-SHARPNESS * np.sum(prototypes * prototypes, axis=1)).astype(np.float32)

    nodes = [
        helper.make_node("GlobalAveragePool", ["input"], ["mean_colour"]),
        helper.make_node("Flatten", ["mean_colour"], ["mean_flat"], axis=1),
        helper.make_node("Gemm", ["mean_flat", "weights", "bias"], ["scores"], transB=1),
        helper.make_node("Softmax", ["scores"], ["probabilities"], axis=1),
    ]
    graph = helper.make_graph(
        nodes,
        "colour_classifier",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, INPUT_SIDE, INPUT_SIDE])],
        [helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [1, len(labels)])],
        [numpy_helper.from_array(weights, "weights"), numpy_helper.from_array(bias, "bias")],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)],
                              producer_name="tolvane-colour-classifier")
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model, labels


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_colour_classifier.py <output folder>")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    model, labels = build_model()
    onnx.save(model, os.path.join(out, "colour-classifier.onnx"))
    with open(os.path.join(out, "colour-classifier.labels"), "w", encoding="utf-8") as f:
        f.write("\n".join(labels) + "\n")
    description = {
        "model": "colour-classifier.onnx",
        "labels": "colour-classifier.labels",
        "inputWidth": INPUT_SIDE,
        "inputHeight": INPUT_SIDE,
        "channelOrder": "RGB",
        "scale": 1.0 / 255.0,
        "mean": [0.0, 0.0, 0.0],
        "std": [1.0, 1.0, 1.0],
        "softmax": "auto",
    }
    with open(os.path.join(out, "classifier.json"), "w", encoding="utf-8") as f:
        json.dump(description, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
