#!/usr/bin/python3
"""Writes two small stand-in face models in ONNX form, under the file names of the real ones.

The detector has the real detector's twelve outputs (cls, obj, bbox and kps at strides 8, 16 and 32,
each of shape [1, cells, n]) and answers to bright red discs: for every red disc it reports one face
whose box is the disc's bounding square and whose five landmarks sit at fixed places in that square
(LANDMARK_OFFSETS). It works from red mass moments over a window of about 200 pixels around each
cell, so the box comes out exact for discs up to about 150 pixels across in the detector's input that
lie at least that far apart. The recognizer maps the
mean colour of its input to 128 numbers by a fixed projection (projection()), so crops of different
colours get different embeddings.

Usage: make_face_models.py OUT_DIR [--fixed] [--variant NAME]
  --fixed   declare fixed input sizes (detector 640 x 640, recognizer 112 x 112) instead of dynamic ones
  --variant normal (default), missing-output (no kps_32), short-output (cls_8 a quarter of its length),
            zero-embedding (the recognizer answers all zeros)
"""

import argparse
import math
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DETECTOR_FILE = "face_detection_yunet_2023mar.onnx"
RECOGNIZER_FILE = "face_recognition_sface_2021dec.onnx"
OPSET = 13
STRIDES = (8, 16, 32)
BLOCK = 8
# Window of each stride's moment sums, in 8-pixel blocks, centred on the cell (window - cell even).
WINDOW = {8: 25, 16: 26, 32: 28}
PAD = 12
EMBEDDING_SIZE = 128
# Landmarks as offsets from the box centre in box widths: the alignment template's points around
# (56, 56) of its 112-pixel square.
TEMPLATE = ((38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366), (41.5493, 92.3655), (70.7299, 92.2041))
LANDMARK_OFFSETS = tuple(((x - 56.0) / 112.0, (y - 56.0) / 112.0) for x, y in TEMPLATE)


def projection():
    """Weights [3, 128] and bias [128] of the recognizer: value i = sum_c mean_c * w[c][i] + b[i]."""
    i = np.arange(EMBEDDING_SIZE, dtype=np.float64)
    w = np.stack([np.cos(0.5 * i), np.cos(0.5 * i + 2.1), np.cos(0.5 * i + 4.2)]) / 255.0
    b = 0.1 * np.sin(1.3 * i + 0.2)
    return w.astype(np.float32), b.astype(np.float32)


class Graph:
    def __init__(self):
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return f"{stem}_{self.count}"

    def const(self, value, stem="c"):
        n = self.name(stem)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=np.float32), n))
        return n

    def const_i64(self, value, stem="shape"):
        n = self.name(stem)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=np.int64), n))
        return n

    def op(self, op_type, inputs, out=None, **attrs):
        out = out or self.name(op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def add(self, x, value):
        return self.op("Add", [x, self.const(value)])

    def mul(self, x, value):
        return self.op("Mul", [x, self.const(value)])

    def clip01(self, x):
        # 1 - relu(1 - relu(x)): Clip with its bounds as inputs is beyond some importers.
        low = self.op("Relu", [x])
        return self.add(self.mul(self.op("Relu", [self.add(self.mul(low, -1.0), 1.0)]), -1.0), 1.0)

    def conv(self, x, weights, stride=1, pad=0, bias=None):
        inputs = [x, self.const(weights, "w")]
        if bias is not None:
            inputs.append(self.const(bias, "b"))
        k = weights.shape[-1]
        return self.op("Conv", inputs, kernel_shape=[k, k], strides=[stride, stride], pads=[pad] * 4)

    def cells(self, x, out):
        """[1, C, rows, cols] as [1, rows * cols, C]."""
        flat = self.op("Reshape", [x, self.const_i64([1, 0, -1])])
        return self.op("Transpose", [flat], out=out, perm=[0, 2, 1])


def red_mask(g):
    # Channels arrive as blue, green, red on the 0..255 scale; a red of 255 with little green and blue
    # is fully red, greys and whites are not.
    w = np.array([-0.5, -0.5, 1.0], dtype=np.float32).reshape(1, 3, 1, 1) / 50.0
    return g.clip01(g.conv("input", w, bias=np.array([-2.0], dtype=np.float32)))


def block_moments(g, mask):
    # Per 8 x 8 block: red mass and its first and second moments about the block's corner.
    w = np.zeros((5, 1, BLOCK, BLOCK), dtype=np.float32)
    ky, kx = np.mgrid[0:BLOCK, 0:BLOCK] + 0.5
    w[0, 0] = 1.0
    w[1, 0] = kx
    w[2, 0] = ky
    w[3, 0] = kx * kx
    w[4, 0] = ky * ky
    return g.conv(mask, w, stride=BLOCK)


def window_sums(g, blocks, stride):
    """Mass and moments (about the window's corner, in pixels) over the window of every cell."""
    k, t = WINDOW[stride], stride // BLOCK
    by, bx = np.mgrid[0:k, 0:k].astype(np.float32) * BLOCK  # block corners about the window's corner
    weights = [np.zeros((1, 5, k, k), dtype=np.float32) for _ in range(5)]
    mass, mx, my, mxx, myy = weights
    mass[0, 0] = 1.0
    mx[0, 0], mx[0, 1] = bx, 1.0
    my[0, 0], my[0, 2] = by, 1.0
    mxx[0, 0], mxx[0, 1], mxx[0, 3] = bx * bx, 2.0 * bx, 1.0
    myy[0, 0], myy[0, 2], myy[0, 4] = by * by, 2.0 * by, 1.0
    return tuple(g.conv(blocks, w, stride=t, pad=PAD) for w in weights)


def stride_outputs(g, blocks, s, variant):
    m, mx, my, mxx, myy = window_sums(g, blocks, s)
    me = g.add(m, 1e-3)
    cx = g.op("Div", [mx, me])  # centroid about the window's corner
    cy = g.op("Div", [my, me])
    # Compactness: the spread about the centroid against a disc's of the same mass (1 for a disc, more
    # for red split between things), so red bits of two discs in one window are not a face between them.
    spread = g.op("Sub", [g.op("Div", [g.op("Add", [mxx, myy]), me]),
                          g.op("Add", [g.op("Mul", [cx, cx]), g.op("Mul", [cy, cy])])])
    q = g.op("Div", [g.mul(spread, 2.0 * math.pi), me])
    compact = g.clip01(g.add(g.mul(q, -1.5), 2.5))
    origin = float(BLOCK * PAD)  # the cell's corner about the window's corner
    b0 = g.mul(g.add(cx, -origin), 1.0 / s)
    b1 = g.mul(g.add(cy, -origin), 1.0 / s)
    radius = g.op("Sqrt", [g.mul(me, 1.0 / math.pi)])
    b2 = g.op("Log", [g.mul(radius, 2.0 / s)])
    outputs = []
    bbox = g.op("Concat", [b0, b1, b2, b2], axis=1)
    # Class: the centroid lies in this cell (u <= 1 in the cell's half-widths), softly beyond it.
    half = s / 2.0
    ux = g.mul(g.op("Abs", [g.add(cx, -(origin + half))]), 1.0 / half)
    uy = g.mul(g.op("Abs", [g.add(cy, -(origin + half))]), 1.0 / half)
    u = g.op("Max", [ux, uy])
    cls = g.op("Mul", [g.clip01(g.add(g.mul(u, -3.0), 4.0)), compact])
    obj = g.clip01(g.mul(m, 1.0 / 200.0))
    if variant == "short-output" and s == 8:
        cls = g.op("MaxPool", [cls], kernel_shape=[2, 2], strides=[2, 2])
    outputs.append(g.cells(cls, f"cls_{s}"))
    outputs.append(g.cells(obj, f"obj_{s}"))
    outputs.append(g.cells(bbox, f"bbox_{s}"))
    if not (variant == "missing-output" and s == 32):
        kps = []
        for ox, oy in LANDMARK_OFFSETS:
            kps.append(g.op("Add", [b0, g.mul(radius, 2.0 * ox / s)]))
            kps.append(g.op("Add", [b1, g.mul(radius, 2.0 * oy / s)]))
        outputs.append(g.cells(g.op("Concat", kps, axis=1), f"kps_{s}"))
    return outputs


def tensor_info(name, dims):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)


def model(graph_nodes, inits, inputs, outputs, name):
    graph = helper.make_graph(graph_nodes, name, inputs, outputs, initializer=inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="kestil-tests")
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def detector(fixed, variant):
    g = Graph()
    blocks = block_moments(g, red_mask(g))
    outs = []
    for s in STRIDES:
        outs.extend(stride_outputs(g, blocks, s, variant))
    dims = [1, 3, 640, 640] if fixed else [1, 3, "height", "width"]
    widths = {"cls": 1, "obj": 1, "bbox": 4, "kps": 10}
    outputs = [tensor_info(o, [1, None, widths[o.split("_")[0]]]) for o in outs]
    return model(g.nodes, g.inits, [tensor_info("input", dims)], outputs, "stand-in detector")


def recognizer(fixed, variant):
    g = Graph()
    w, b = projection()
    if variant == "zero-embedding":
        w, b = np.zeros_like(w), np.zeros_like(b)
    mean = g.op("GlobalAveragePool", ["data"])
    flat = g.op("Flatten", [mean], axis=1)
    g.op("Gemm", [flat, g.const(w.T.copy(), "w"), g.const(b, "b")], out="fc1", transB=1)
    dims = [1, 3, 112, 112] if fixed else [1, 3, "h", "w"]
    return model(g.nodes, g.inits, [tensor_info("data", dims)], [tensor_info("fc1", [1, EMBEDDING_SIZE])],
                 "stand-in recognizer")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--fixed", action="store_true")
    parser.add_argument("--variant", default="normal",
                        choices=["normal", "missing-output", "short-output", "zero-embedding"])
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    onnx.save(detector(args.fixed, args.variant), os.path.join(args.out_dir, DETECTOR_FILE))
    onnx.save(recognizer(args.fixed, args.variant), os.path.join(args.out_dir, RECOGNIZER_FILE))


if __name__ == "__main__":
    main()
