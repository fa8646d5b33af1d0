// The addresses the page builds for the four picture protocols and the event stream.
//
// Where the access token travels (the shell's side: platform/shell/request_guard.h). Only
// this program's origin may ever see it, so never a cookie (cookies are not kept apart by
// port: another server on 127.0.0.1 would be sent it). Calls (fetch to /__invoke and
// /__window) send it in the "X-Kestil-Token" header (backend.ts). <img>, <video> and
// EventSource cannot add a header, so their addresses hold it in the path:
//   /t/<token>/<protocol>/<percent-encoded path text>[?query]   thumb, media, print, face
//   /t/<token>/__events                                         the event stream
// Without a token (the page outside the shell) the prefix is left out.
import type { Id } from './backend-types';

export type Protocol = 'thumb' | 'media' | 'print' | 'face';

// The token of this page, set once at start from the first address (see takeToken).
let addressToken: string | null = null;

export function setAddressToken(token: string | null): void {
	addressToken = token;
}

function withToken(token: string | null, path: string): string {
	return token ? `/t/${encodeURIComponent(token)}${path}` : path;
}

// The shell serves each protocol at /<protocol>/<percent-encoded path text>.
export function resourceUrl(protocol: Protocol, path: string): string {
	return withToken(addressToken, `/${protocol}/${encodeURIComponent(path)}`);
}

export function eventsUrl(token: string | null): string {
	return withToken(token, '/__events');
}

// Thumbnails and sprites are served as immutable, so a rebuilt one needs a new URL:
// `v` is how often this page has seen the id's thumbnail refreshed, left out while 0.
function withRevision(url: string, revision: number): string {
	return revision > 0 ? `${url}?v=${revision}` : url;
}

// The plain cached thumbnail (viewer, film strip, automatic tags).
export function thumbUrl(id: Id): string {
	return resourceUrl('thumb', String(id));
}

// Grid cells, the tray preview and the import panel: the rendered edit for an edited photo.
export function gridThumbUrl(id: Id, edited: boolean, revision: number): string {
	return withRevision(resourceUrl('thumb', edited ? `e${id}` : String(id)), revision);
}

export function previewFrameUrl(id: Id): string {
	return resourceUrl('thumb', `p${id}`);
}

export function spriteUrl(id: Id, revision: number): string {
	return withRevision(resourceUrl('thumb', `s${id}`), revision);
}

// Viewer photos ask for a bound of the long side; videos are played as served.
export function mediaUrl(id: Id, max?: number): string {
	const url = resourceUrl('media', String(id));
	return max === undefined ? url : `${url}?max=${Math.ceil(max)}`;
}

// The default bound of a viewer photo: the larger window side in device pixels.
export function viewerPhotoBound(innerWidth: number, innerHeight: number, devicePixelRatio: number): number {
	return Math.ceil(Math.max(innerWidth, innerHeight) * devicePixelRatio);
}

export interface PrintQuery {
	target: number;
	mode: string;
	preview: boolean;
	full: boolean;
	l8: boolean;
	// the opening token of the print preview
	v: string | number;
}

// The print preview's query keys, always in this order.
export function printUrl(id: Id, q: PrintQuery): string {
	const flag = (b: boolean) => (b ? '1' : '0');
	const query = `target=${q.target}&mode=${encodeURIComponent(q.mode)}&preview=${flag(q.preview)}&full=${flag(q.full)}&l8=${flag(q.l8)}&v=${encodeURIComponent(String(q.v))}`;
	return `${resourceUrl('print', String(id))}?${query}`;
}

// Slideshow photos: fetched whole and shown from a blob.
export function slideshowPhotoUrl(id: Id): string {
	return `${resourceUrl('print', String(id))}?target=2048&preview=0&full=1&l8=0`;
}

export function faceUrl(faceId: Id): string {
	return resourceUrl('face', String(faceId));
}

// How often each id's thumbnail was rebuilt while this page ran; starts at 0 for all.
export class ThumbRevisions {
	#counts = new Map<Id, number>();

	of(id: Id): number {
		return this.#counts.get(id) ?? 0;
	}

	bump(ids: Iterable<Id>): void {
		for (const id of ids) this.#counts.set(id, this.of(id) + 1);
	}
}
