// The maker's web address. A placeholder under a reserved test domain until the
// real address is given; every outside link to the maker is built from it.
export const makerSiteUrl = "https://www.zelk.example/";
