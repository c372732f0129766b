// Whether module types that are not released yet are offered; false until
// the window's configuration has arrived.
let allowUnreleased = false;

export const getAllowUnreleased = () => allowUnreleased;
export const setAllowUnreleased = (allow: boolean) => {
  allowUnreleased = allow;
};
