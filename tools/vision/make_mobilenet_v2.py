#!/usr/bin/env python3
"""Writes an ONNX image classifier with the shape of MobileNetV2 (inverted
residual blocks, depthwise convolutions, ReLU6 as Clip (opset 10, the form OpenCV 4.6
reads), 1x3x224x224 in, 1000
scores out, no softmax) and random weights, with its labels and description.

It stands in for a full-size model of one's own in the tests and the
benchmark: the analyzer must load and run it unchanged.

Usage: make_mobilenet_v2.py <output folder> [seed]
Writes mobilenet-v2-random.onnx, mobilenet-v2-random.labels and
mobilenet-v2-random.json.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# (expansion, output channels, repeats, first stride), as in MobileNetV2.
BLOCKS = [(1, 16, 1, 1), (6, 24, 2, 2), (6, 32, 3, 2), (6, 64, 4, 2),
          (6, 96, 3, 1), (6, 160, 3, 2), (6, 320, 1, 1)]
CLASSES = 1000


class Builder:
    def __init__(self, seed):
        self.random = np.random.default_rng(seed)
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    def constant(self, array, prefix):
        name = self.name(prefix)
        self.initializers.append(numpy_helper.from_array(array.astype(np.float32), name))
        return name

    def conv(self, x, in_channels, out_channels, kernel, stride, groups=1, relu6=True):
        fan_in = in_channels // groups * kernel * kernel
        weight = self.random.normal(0.0, np.sqrt(2.0 / fan_in),
                                    (out_channels, in_channels // groups, kernel, kernel))
        bias = np.zeros(out_channels)
        out = self.name("conv")
        pad = kernel // 2
        self.nodes.append(helper.make_node(
            "Conv", [x, self.constant(weight, "w"), self.constant(bias, "b")], [out],
            kernel_shape=[kernel, kernel], strides=[stride, stride], pads=[pad] * 4, group=groups))
        if not relu6:
            return out
        clipped = self.name("relu6")
        self.nodes.append(helper.make_node("Clip", [out], [clipped], min=0.0, max=6.0))
        return clipped

    def inverted_residual(self, x, in_channels, out_channels, stride, expansion):
        hidden = in_channels * expansion
        y = x
        if expansion != 1:
            y = self.conv(y, in_channels, hidden, 1, 1)
        y = self.conv(y, hidden, hidden, 3, stride, groups=hidden)
        y = self.conv(y, hidden, out_channels, 1, 1, relu6=False)
        if stride == 1 and in_channels == out_channels:
            summed = self.name("add")
            self.nodes.append(helper.make_node("Add", [x, y], [summed]))
            return summed
        return y


def build(seed):
    b = Builder(seed)
    x = b.conv("input", 3, 32, 3, 2)
    channels = 32
    for expansion, out_channels, repeats, stride in BLOCKS:
        for i in range(repeats):
            x = b.inverted_residual(x, channels, out_channels, stride if i == 0 else 1, expansion)
            channels = out_channels
    x = b.conv(x, channels, 1280, 1, 1)
    pooled = b.name("pool")
    b.nodes.append(helper.make_node("GlobalAveragePool", [x], [pooled]))
    flat = b.name("flat")
    b.nodes.append(helper.make_node("Flatten", [pooled], [flat], axis=1))
    weight = b.random.normal(0.0, 0.01, (CLASSES, 1280))
    b.nodes.append(helper.make_node(
        "Gemm", [flat, b.constant(weight, "fc_w"), b.constant(np.zeros(CLASSES), "fc_b")],
        ["scores"], transB=1))
    graph = helper.make_graph(
        b.nodes, "mobilenet_v2_random",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 224, 224])],
        [helper.make_tensor_value_info("scores", TensorProto.FLOAT, [1, CLASSES])],
        b.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 10)],
                              producer_name="tolvane-mobilenet-v2-random")
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: make_mobilenet_v2.py <output folder> [seed]")
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) == 3 else 2
    os.makedirs(out, exist_ok=True)
    onnx.save(build(seed), os.path.join(out, "mobilenet-v2-random.onnx"))
    with open(os.path.join(out, "mobilenet-v2-random.labels"), "w", encoding="utf-8") as f:
        f.write("".join(f"class {i}\n" for i in range(CLASSES)))
    description = {
        "model": "mobilenet-v2-random.onnx",
        "labels": "mobilenet-v2-random.labels",
        "inputWidth": 224,
        "inputHeight": 224,
        "channelOrder": "RGB",
        "scale": 1.0 / 255.0,
        "mean": [0.485, 0.456, 0.406],
        "std": [0.229, 0.224, 0.225],
        "softmax": "auto",
    }
    with open(os.path.join(out, "mobilenet-v2-random.json"), "w", encoding="utf-8") as f:
        json.dump(description, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
