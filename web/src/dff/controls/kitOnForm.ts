// The kit draws its rings for the dark window; on a form's light ground they
// are drawn darker.
export const kitRingOnLightGround = "[&_.border-moon]:border-gray-light";
