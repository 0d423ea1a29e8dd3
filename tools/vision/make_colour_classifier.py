#!/usr/bin/env python3
"""Writes the default image classifier: a small fixed-weight ONNX graph that
names the dominant colours of the picture, each with the share of the picture
it covers.

The graph takes the model's usual input (1x3xHxW, RGB scaled to 0..1) and
sorts every pixel into the nearest of a few colour prototypes (several per
colour name: a light and a dark blue are both "blue"). Distance is measured
in an opponent space (lightness, red-green, yellow-blue) where hue counts
three times as much as lightness, so a pale sky stays blue rather than
turning gray. Per pixel, score_i = -k * |T x - T p_i|^2_W; the pixel's own
|T x|^2_W is the same for every prototype and cancels in the softmax, so a
1x1 convolution (2k p_i' W T x - k |T p_i|^2_W) and a softmax over the
prototypes give each pixel's (nearly hard) assignment. Averaging over the
picture gives a colour histogram; a last matrix adds the prototypes of each
name. The outputs sum to one: "blue 0.5" means half the picture is blue.

The model cannot name anything but these colours: no objects, scenes,
people or text.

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
SHARPNESS = 300.0
# A colour must cover a tenth of the picture to be named.
MINIMUM_SHARE = 0.1

# Lightness, red-green and yellow-blue, from RGB.
OPPONENT = np.array([[1 / 3, 1 / 3, 1 / 3],
                     [1 / 2, -1 / 2, 0.0],
                     [1 / 4, 1 / 4, -1 / 2]], dtype=np.float64)
OPPONENT_WEIGHTS = np.array([1.0, 3.0, 3.0])

# Colour names in output order, each with its prototypes (RGB, 0..1).
COLOURS = [
    ("red", [(0.85, 0.10, 0.10), (0.55, 0.05, 0.08)]),
    ("orange", [(0.95, 0.55, 0.10), (0.80, 0.40, 0.05)]),
    ("yellow", [(0.95, 0.90, 0.15), (0.85, 0.75, 0.20)]),
    ("green", [(0.15, 0.70, 0.20), (0.10, 0.40, 0.12), (0.55, 0.80, 0.35), (0.35, 0.55, 0.20)]),
    ("cyan", [(0.10, 0.80, 0.85), (0.55, 0.90, 0.92)]),
    ("blue", [(0.10, 0.20, 0.85), (0.40, 0.60, 0.90), (0.05, 0.10, 0.45), (0.60, 0.75, 0.95)]),
    ("purple", [(0.50, 0.15, 0.65), (0.30, 0.10, 0.40), (0.70, 0.55, 0.85)]),
    ("pink", [(0.95, 0.55, 0.75), (0.90, 0.30, 0.60)]),
    ("brown", [(0.45, 0.28, 0.12), (0.30, 0.18, 0.08), (0.70, 0.55, 0.35)]),
    ("white", [(0.96, 0.96, 0.96), (0.88, 0.88, 0.86)]),
    ("gray", [(0.50, 0.50, 0.50), (0.30, 0.30, 0.30), (0.70, 0.70, 0.70)]),
    ("black", [(0.05, 0.05, 0.05), (0.15, 0.15, 0.15)]),
]


def build_model():
    labels = [name for name, _ in COLOURS]
    prototypes = np.array([p for _, ps in COLOURS for p in ps], dtype=np.float64)  # M x 3
    owner = [index for index, (_, ps) in enumerate(COLOURS) for _ in ps]
    projected = prototypes @ OPPONENT.T  # M x 3, in the opponent space
    weighted = projected * OPPONENT_WEIGHTS
    conv_weights = (2 * SHARPNESS * weighted @ OPPONENT).astype(np.float32)  # M x 3
    conv_bias = (-SHARPNESS * np.sum(weighted * projected, axis=1)).astype(np.float32)
    sums = np.zeros((len(labels), len(prototypes)), dtype=np.float32)
    for column, row in enumerate(owner):
        sums[row, column] = 1.0

    nodes = [
        helper.make_node("Conv", ["input", "conv_weights", "conv_bias"], ["scores"], kernel_shape=[1, 1]),
        helper.make_node("Softmax", ["scores"], ["assignment"], axis=1),
        helper.make_node("GlobalAveragePool", ["assignment"], ["shares"]),
        helper.make_node("Flatten", ["shares"], ["shares_flat"], axis=1),
        helper.make_node("Gemm", ["shares_flat", "sums"], ["probabilities"], transB=1),
    ]
    graph = helper.make_graph(
        nodes,
        "colour_classifier",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, INPUT_SIDE, INPUT_SIDE])],
        [helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [1, len(labels)])],
        [numpy_helper.from_array(conv_weights.reshape(len(prototypes), 3, 1, 1), "conv_weights"),
         numpy_helper.from_array(conv_bias, "conv_bias"),
         numpy_helper.from_array(sums, "sums")],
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
        "softmax": "never",
        "minimumConfidence": MINIMUM_SHARE,
    }
    with open(os.path.join(out, "classifier.json"), "w", encoding="utf-8") as f:
        json.dump(description, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
