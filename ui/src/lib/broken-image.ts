// An image that could not load is hidden rather than drawn as the broken-image mark, and
// shows again once a new address has loaded. As an element action it also catches a
// failure that came before it was attached. The mark is a class (app.css hides it), which
// survives the element's style being written again.
export const BROKEN = 'broken-image';

export function hideWhenBroken(img: HTMLImageElement): { destroy(): void } {
	const check = () => img.classList.toggle(BROKEN, img.complete && img.naturalWidth === 0);
	img.addEventListener('error', check);
	img.addEventListener('load', check);
	check();
	return {
		destroy() {
			img.removeEventListener('error', check);
			img.removeEventListener('load', check);
		}
	};
}
