// Where the viewer draws a photo: the frame that shows the (cropped) picture fitted whole
// into the stage and turned by the item's rotation, the picture's box inside the frame
// (shifted by the crop, turned and enlarged by the straighten angle), and the pixel bound
// of the full-picture request. There is no zoom or pan: the photo is always shown whole.

export type Crop = readonly [number, number, number, number];

export const FULL_CROP: Crop = [0, 0, 1, 1];
// The stage keeps this much room on every side.
export const STAGE_MARGIN = 16;
// The largest picture the viewer asks for, and the step its bound is rounded up to.
export const MAX_REQUEST = 8192;
export const REQUEST_STEP = 512;

export interface GeometryInput {
	width: number | undefined;
	height: number | undefined;
	// the edit's crop in fractions of the straightened picture, when it has one
	crop: unknown;
	// the edit's straighten angle in degrees, when it has one
	straighten: unknown;
	// while the crop tool is open the whole picture is shown
	cropToolOpen: boolean;
	rotation: number;
	stageWidth: number;
	stageHeight: number;
	screenBound: number;
	devicePixelRatio: number;
}

export interface Box {
	left: number;
	top: number;
	width: number;
	height: number;
}

export interface Geometry {
	W: number;
	H: number;
	crop: Crop;
	cropped: boolean;
	s: number;
	fw: number;
	fh: number;
	deg: number;
	k: number;
	img: Box;
	max: number;
	frameStyle: string;
	imgStyle: string;
}

// A crop is four finite fractions within 0..1 that enclose some area; anything else is none.
export function readCrop(value: unknown): Crop | null {
	if (!Array.isArray(value) || value.length !== 4) return null;
	const c = value.map(Number);
	if (!c.every((v) => Number.isFinite(v) && v >= 0 && v <= 1)) return null;
	if (c[2] <= c[0] || c[3] <= c[1]) return null;
	return [c[0], c[1], c[2], c[3]];
}

export function readAngle(value: unknown): number {
	return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// The zoom that keeps a picture turned by deg degrees filling its own box.
export function straightenZoom(deg: number, W: number, H: number): number {
	if (deg === 0) return 1;
	const theta = (Math.abs(deg) * Math.PI) / 180;
	return Math.cos(theta) + Math.max(W / H, H / W) * Math.sin(theta);
}

// The room the stage leaves for a picture, sides swapped when it is turned a quarter.
export function availableBox(stageWidth: number, stageHeight: number, rotation: number): { width: number; height: number } {
	const w = Math.max(0, stageWidth - STAGE_MARGIN);
	const h = Math.max(0, stageHeight - STAGE_MARGIN);
	return rotation === 90 || rotation === 270 ? { width: h, height: w } : { width: w, height: h };
}

// The bound of a cropped photo's request: the whole picture's long side in device pixels
// at the display scale, rounded up to 512, never under the screen bound nor over 8192.
export function croppedRequestBound(W: number, H: number, s: number, devicePixelRatio: number, screenBound: number): number {
	const n = Math.ceil((Math.max(W, H) * s * devicePixelRatio) / REQUEST_STEP) * REQUEST_STEP;
	return Math.min(MAX_REQUEST, Math.max(screenBound, n));
}

// The centred box of a given size, turned by the rotation, as a style.
export function centredStyle(width: number, height: number, rotation: number): string {
	return `width:${width}px;height:${height}px;left:50%;top:50%;transform:translate(-50%, -50%) rotate(${rotation}deg)`;
}

// None before the size is known.
export function displayGeometry(i: GeometryInput): Geometry | null {
	const W = i.width ?? 0;
	const H = i.height ?? 0;
	if (!(W > 0) || !(H > 0)) return null;
	const edited = readCrop(i.crop);
	const crop = edited && !i.cropToolOpen ? edited : FULL_CROP;
	const cw = crop[2] - crop[0];
	const ch = crop[3] - crop[1];
	const room = availableBox(i.stageWidth, i.stageHeight, i.rotation);
	const s = Math.max(0, Math.min(room.width / (cw * W), room.height / (ch * H)));
	const fw = cw * W * s;
	const fh = ch * H * s;
	const deg = readAngle(i.straighten);
	const k = straightenZoom(deg, W, H);
	const img: Box = { left: -crop[0] * W * s, top: -crop[1] * H * s, width: W * s, height: H * s };
	const cropped = edited !== null && !i.cropToolOpen;
	const max = cropped ? croppedRequestBound(W, H, s, i.devicePixelRatio, i.screenBound) : i.screenBound;
	const turn = deg !== 0 ? `;transform:rotate(${deg}deg) scale(${k})` : '';
	return {
		W,
		H,
		crop,
		cropped,
		s,
		fw,
		fh,
		deg,
		k,
		img,
		max,
		frameStyle: centredStyle(fw, fh, i.rotation),
		imgStyle: `left:${img.left}px;top:${img.top}px;width:${img.width}px;height:${img.height}px${turn}`
	};
}
