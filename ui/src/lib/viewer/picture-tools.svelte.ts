// The five picture tools on the viewer's frame: crop, straighten, red eye, retouch and
// focus. Each works on the working edit as a preview and ends with apply (commit) or cancel
// (revert). The tool state outlives a closed tool where the user expects it to (the aspect
// choice, the brush size).
import type { Edit } from '$lib/backend-types';
import type { Crop } from './geometry';
import { defaultFocus, readFocus, type FocusKind } from './preview-filter';
import type { EditSession } from './edit-session.svelte';
import {
	aspectRatio,
	cropRectangle,
	frameToPicture,
	keptCrop,
	pointerToFrame,
	redEyeEntry,
	retouchEntry,
	round,
	screenFraction,
	type AspectChoice,
	type ScreenBox,
	type ToolGeometry
} from './tool-coords';

export interface PointerAt {
	box: ScreenBox;
	clientX: number;
	clientY: number;
	rotation: number;
	geometry: ToolGeometry;
}

export const BRUSH_MIN = 0.005;
export const BRUSH_MAX = 0.08;

function without(edit: Edit, key: keyof Edit): Edit {
	const copy = { ...edit };
	delete copy[key];
	return copy;
}

export class PictureTools {
	cropRect = $state.raw<Crop | null>(null);
	aspect = $state<AspectChoice>('free');
	#cropStart: [number, number] | null = null;
	redEyeRect = $state.raw<Crop | null>(null);
	#redEyeStart: [number, number] | null = null;
	stroke = $state.raw<[number, number, number, number] | null>(null);
	brush = $state(0.02);

	constructor(private readonly session: EditSession) {}

	get open(): boolean {
		return this.session.tool !== null;
	}

	openCrop(): void {
		if (!this.session.loaded || this.session.tool) return;
		const c = this.session.working.crop;
		this.cropRect = Array.isArray(c) && c.length === 4 ? [c[0], c[1], c[2], c[3]] : null;
		this.session.openTool('crop');
	}

	openFocus(kind: FocusKind): void {
		if (!this.session.loaded || this.session.tool) return;
		const f = readFocus(this.session.working.focus);
		const focus = f && f.kind === kind ? f : defaultFocus(kind);
		this.session.previewChange({ ...this.session.working, focus: focus as Edit['focus'] });
		this.session.openTool('focus');
	}

	apply(): void {
		const s = this.session;
		const w = s.working;
		switch (s.tool) {
			case 'crop':
				s.commit(this.cropRect ? { ...w, crop: [...this.cropRect] as Edit['crop'] } : without(w, 'crop'));
				break;
			case 'redeye':
				s.commit((w.redeye?.length ?? 0) > 0 ? w : without(w, 'redeye'));
				break;
			case 'retouch':
				s.commit((w.retouch?.length ?? 0) > 0 ? w : without(w, 'retouch'));
				break;
			case 'straighten':
			case 'focus':
				s.commit(w);
				break;
			default:
				return;
		}
		this.#close();
	}

	cancel(): void {
		if (!this.session.tool) return;
		if (this.session.tool !== 'crop') this.session.revert();
		this.#close();
	}

	removeFocus(): void {
		this.session.commit(without(this.session.working, 'focus'));
		this.#close();
	}

	#close(): void {
		this.session.closeTool();
		this.cropRect = null;
		this.#cropStart = null;
		this.redEyeRect = null;
		this.#redEyeStart = null;
		this.stroke = null;
	}

	// ---- pointer on the frame ----

	down(p: PointerAt): void {
		const s = this.session;
		if (s.tool === 'retouch') {
			const [u, v] = pointerToFrame(p.box, p.clientX, p.clientY, p.rotation);
			const [x, y] = frameToPicture(p.geometry, u, v);
			this.stroke = [x, y, x, y];
		} else if (s.tool === 'redeye') {
			this.#redEyeStart = pointerToFrame(p.box, p.clientX, p.clientY, p.rotation);
			this.redEyeRect = null;
		} else if (s.tool === 'focus') {
			const f = readFocus(s.working.focus);
			if (!f) return;
			const [u, v] = pointerToFrame(p.box, p.clientX, p.clientY, p.rotation);
			s.previewChange({ ...s.working, focus: { ...f, x: round(u, 3), y: round(v, 3) } as Edit['focus'] });
		} else if (s.tool === 'crop') {
			this.#cropStart = screenFraction(p.box, p.clientX, p.clientY);
			this.cropRect = null;
		}
	}

	move(p: PointerAt): void {
		const s = this.session;
		if (s.tool === 'retouch' && this.stroke) {
			const [u, v] = pointerToFrame(p.box, p.clientX, p.clientY, p.rotation);
			const [x, y] = frameToPicture(p.geometry, u, v);
			this.stroke = [this.stroke[0], this.stroke[1], x, y];
		} else if (s.tool === 'redeye' && this.#redEyeStart) {
			const [u, v] = pointerToFrame(p.box, p.clientX, p.clientY, p.rotation);
			const [a, b] = this.#redEyeStart;
			this.redEyeRect = [Math.min(a, u), Math.min(b, v), Math.max(a, u), Math.max(b, v)];
		} else if (s.tool === 'crop' && this.#cropStart) {
			const now = screenFraction(p.box, p.clientX, p.clientY);
			const ratio = aspectRatio(this.aspect, p.geometry.W, p.geometry.H, p.rotation);
			this.cropRect = cropRectangle(this.#cropStart, now, p.box, ratio, p.rotation);
		}
	}

	up(p: PointerAt): void {
		const s = this.session;
		if (s.tool === 'retouch' && this.stroke) {
			const entry = retouchEntry(this.stroke, this.brush);
			this.stroke = null;
			if (entry) s.previewChange({ ...s.working, retouch: [...(s.working.retouch ?? []), entry] });
		} else if (s.tool === 'redeye' && this.#redEyeStart) {
			const entry = this.redEyeRect ? redEyeEntry(p.geometry, this.redEyeRect) : null;
			this.#redEyeStart = null;
			this.redEyeRect = null;
			if (entry) s.previewChange({ ...s.working, redeye: [...(s.working.redeye ?? []), entry] });
		} else if (s.tool === 'crop' && this.#cropStart) {
			this.#cropStart = null;
			this.cropRect = keptCrop(this.cropRect);
		}
	}
}
