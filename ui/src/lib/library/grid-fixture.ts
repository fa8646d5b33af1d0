// Test fixtures: grid replies written in the back end's byte format.
import { RECORD_BYTES, type FolderGroup } from './grid-reply';

export function encodeGridReply(groups: readonly FolderGroup[], items: readonly { id: number; aspect: number; flags: number }[]): ArrayBuffer {
	const json = new TextEncoder().encode(JSON.stringify(groups));
	const start = Math.ceil((4 + json.length) / 4) * 4;
	const buffer = new ArrayBuffer(start + items.length * RECORD_BYTES);
	const view = new DataView(buffer);
	view.setUint32(0, json.length, true);
	new Uint8Array(buffer, 4, json.length).set(json);
	items.forEach((item, i) => {
		const o = start + i * RECORD_BYTES;
		view.setUint32(o, item.id, true);
		view.setFloat32(o + 4, item.aspect, true);
		view.setUint32(o + 8, item.flags >>> 0, true);
	});
	return buffer;
}
