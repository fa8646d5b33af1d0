import { logFailure } from '$lib/quiet-failure';

// The pixels of a picture at its natural size, read through a canvas (the histogram's
// source). The picture is loaded in anonymous cross-origin mode so the canvas may be read.
export function loadPixels(url: string): Promise<Uint8ClampedArray> {
	return new Promise((resolve, reject) => {
		const img = new Image();
		img.crossOrigin = 'anonymous';
		img.onload = () => {
			const canvas = document.createElement('canvas');
			canvas.width = img.naturalWidth;
			canvas.height = img.naturalHeight;
			const ctx = canvas.getContext('2d', { willReadFrequently: true });
			if (!ctx || canvas.width === 0 || canvas.height === 0) return reject(new Error('the picture has no pixels'));
			ctx.drawImage(img, 0, 0);
			try {
				resolve(ctx.getImageData(0, 0, canvas.width, canvas.height).data);
			} catch (e) {
				reject(e);
			}
		};
		img.onerror = () => reject(new Error(`cannot load ${url}`));
		img.src = url;
	});
}

// An image object that decodes a picture ahead of its use; a failure only leaves a trace
// (the picture is asked for again when it is shown).
export function decodeAhead(url: string): HTMLImageElement {
	const img = new Image();
	img.decoding = 'async';
	img.src = url;
	img.decode().catch(logFailure(`decoding ${url} ahead`));
	return img;
}
